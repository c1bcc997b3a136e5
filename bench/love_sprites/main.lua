-- The sprites of bench_sprites drawn by LÖVE: 500 sprites of 40 x 40 at the
-- same places, taking in turn the first T of the same ten 64 x 64 textures
-- (linear filtering, repeat), white and blended, on a cleared 480 x 536
-- window, each frame presented as soon as the last was.
--
--     love bench/love_sprites T WARMUP BATCHES FRAMES FORMAT
--
-- FORMAT is the textures' pixel format: "rgba8" (LÖVE's own for pictures) or
-- "rgb565" (the engine's for pictures without alpha: the picture is drawn once
-- into a canvas of that format, which the sprites then take).
--
-- draws WARMUP frames untimed, then BATCHES batches of FRAMES, and writes on
-- standard output: "start <ticks> <main ticks>" before the batches,
-- "batch <ms per frame>" after each, "end <ticks> <main ticks>" after the
-- last, where ticks are the user and system clock ticks of the process (all
-- its threads) and of its main thread. run.py reads them.

local kWidth, kHeight = 480, 536
local kSprites, kSide, kTextureSide = 500, 40, 64

-- User and system clock ticks in a /proc stat file: the fields after the
-- command name, which ends at the last ')', hold them as the 12th and 13th.
local function StatTicks(path)
    local file = io.open(path, "r")
    local stat = file:read("*a")
    file:close()
    local rest = stat:match(".*%)(.*)")
    local fields = {}
    for field in rest:gmatch("%S+") do fields[#fields + 1] = field end
    return tonumber(fields[12]) + tonumber(fields[13])
end

-- The process's ticks (all its threads) and its main thread's, which draws.
local function CpuTicks()
    local pid = io.open("/proc/self/stat", "r"):read("*n")
    return StatTicks("/proc/self/stat") .. " " .. StatTicks("/proc/self/task/" .. pid .. "/stat")
end

-- Texture t as the engine's benchmark makes it: byte p of the pixels, rows
-- bottom first (drawn at the sprite's top), blue, green, red, is
-- (p * (t + 3)) mod 256.
local function MakeTexture(t, format)
    local data = love.image.newImageData(kTextureSide, kTextureSide)
    for y = 0, kTextureSide - 1 do
        for x = 0, kTextureSide - 1 do
            local p = (y * kTextureSide + x) * 3
            local function byte(i) return ((p + i) * (t + 3)) % 256 / 255 end
            data:setPixel(x, y, byte(2), byte(1), byte(0), 1)
        end
    end
    local image = love.graphics.newImage(data)
    if format == "rgb565" then
        local canvas = love.graphics.newCanvas(kTextureSide, kTextureSide, {format = "rgb565"})
        love.graphics.setCanvas(canvas)
        love.graphics.setBlendMode("replace")
        love.graphics.draw(image)
        love.graphics.setBlendMode("alpha")
        love.graphics.setCanvas()
        image = canvas
    end
    image:setFilter("linear", "linear")
    image:setWrap("repeat", "repeat")
    return image
end

function love.run()
    local args = love.arg.parseGameArguments(arg)
    local used = tonumber(args[1]) or 1
    local warmUp = tonumber(args[2]) or 60
    local batches = tonumber(args[3]) or 10
    local batchFrames = tonumber(args[4]) or 60
    local format = args[5] or "rgba8"
    local name, version, vendor, device = love.graphics.getRendererInfo()
    io.write(string.format("renderer %s %s, %s, %s; textures %s\n", name, version, vendor, device, format))

    local textures = {}
    for t = 0, used - 1 do textures[t + 1] = MakeTexture(t, format) end
    local sprites = {}
    for i = 0, kSprites - 1 do
        sprites[i + 1] = {
            x = (i * 37) % (kWidth - kSide),
            y = (i * 53) % (kHeight - kSide),
            texture = textures[i % used + 1],
        }
    end
    local scale = kSide / kTextureSide

    local frame = 0
    local batchStart = 0
    local done = 0
    return function()
        love.event.pump()
        for name in love.event.poll() do
            if name == "quit" then return 0 end
        end
        love.graphics.origin()
        love.graphics.clear(0, 0, 0, 0)
        for i = 1, kSprites do
            local sprite = sprites[i]
            love.graphics.draw(sprite.texture, sprite.x, sprite.y, 0, scale, scale)
        end
        love.graphics.present()
        frame = frame + 1
        if frame == warmUp then
            io.write("start ", CpuTicks(), "\n")
            io.flush()
            batchStart = love.timer.getTime()
        elseif frame > warmUp and (frame - warmUp) % batchFrames == 0 then
            local now = love.timer.getTime()
            io.write(string.format("batch %.4f\n", (now - batchStart) * 1000 / batchFrames))
            batchStart = now
            done = done + 1
            if done == batches then
                io.write("end ", CpuTicks(), "\n")
                io.flush()
                return 0
            end
        end
    end
end
