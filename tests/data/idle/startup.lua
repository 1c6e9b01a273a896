-- The start-up script of an idle game: it says once that its frames run, then does nothing
-- until the program is stopped.

local said = false

function init(commandLine)
end

function update(dt)
    if not said then
        print("Idle game: running")
        said = true
    end
end

function draw()
end
