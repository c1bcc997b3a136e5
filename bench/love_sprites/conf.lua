-- A 480 x 536 window at (0, 0) with no vertical sync, as bench_sprites's
-- window; only the modules the drawing needs.
function love.conf(t)
    t.identity = "love_sprites"
    t.window.title = "love_sprites"
    t.window.width = 480
    t.window.height = 536
    t.window.x = 0
    t.window.y = 0
    t.window.vsync = 0
    t.window.msaa = 0
    t.window.resizable = false
    t.window.highdpi = false
    t.modules.audio = false
    t.modules.sound = false
    t.modules.joystick = false
    t.modules.physics = false
    t.modules.touch = false
    t.modules.video = false
end
