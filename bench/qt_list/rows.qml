// The rows of bench_list_window in a Qt Quick ListView, for a side-by-side
// run: a 480 x 536 window on white, rows 480 x 48 with the 32 x 32 picture at
// (8, 8) and "Row <index>" in DejaVu Sans 20 px, black, at x 48, centred in
// the row's height. Driven by run.py, which copies it beside the picture
// ("row.bmp") and the number of rows ("rows.js") and reads the lines it logs.
import QtQuick 2.15
import QtQuick.Window 2.15
import "rows.js" as Settings

Window {
    id: window
    width: 480
    height: 536
    x: 0
    y: 0
    visible: true
    color: "white"

    readonly property int rows: Settings.rows
    readonly property int warmUp: 60
    readonly property int batches: 10
    readonly property int batchFrames: 60

    // "scroll" (32 px a frame, the next frame as soon as the last has
    // swapped), then "fling" (5000 px/s, 1500 px/s² to rest), then quit.
    property string phase: "scroll"
    property int frame: 0
    property double batchStart: 0
    property double flingStart: 0

    ListView {
        id: list
        anchors.fill: parent
        model: window.rows
        interactive: true
        flickDeceleration: 1500
        maximumFlickVelocity: 5000
        delegate: Item {
            width: 480
            height: 48
            Image {
                x: 8
                y: 8
                width: 32
                height: 32
                source: "row.bmp"
                smooth: false
            }
            Text {
                x: 48
                width: 432
                height: 48
                verticalAlignment: Text.AlignVCenter
                font.family: "DejaVu Sans"
                font.pixelSize: 20
                color: "black"
                text: "Row " + index
            }
        }
        onMovementEnded: {
            if (window.phase !== "fling") return
            console.log("fling_end " + Date.now() + " " + window.frame + " " + list.contentY)
            window.phase = "done"
            Qt.quit()
        }
    }

    onFrameSwapped: {
        if (phase === "scroll") {
            if (frame === warmUp) {
                console.log("scroll_start " + Date.now())
                batchStart = Date.now()
            } else if (frame > warmUp && (frame - warmUp) % batchFrames === 0) {
                const now = Date.now()
                console.log("batch " + (now - batchStart) / batchFrames)
                batchStart = now
                if (frame - warmUp === batches * batchFrames) {
                    console.log("scroll_end " + now)
                    phase = "fling"
                    frame = 0
                    list.contentY = 0
                    flingStart = Date.now()
                    console.log("fling_start " + flingStart)
                    list.flick(0, -5000)
                    return
                }
            }
            ++frame
            list.contentY += 32
        } else if (phase === "fling") {
            ++frame
        }
    }
}
