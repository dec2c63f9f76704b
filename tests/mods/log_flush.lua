-- Run with standard output and error redirected to the files "-out" and "-err": once a reload has run, writes a
-- line to standard error, and in the next pass reads both files back for the engine's reload line and that line.
local out, err = kiv_params_get("out"), kiv_params_get("err")
reloads = (reloads or 0) + 1
local passes = 0 -- since this chunk last ran

local function holds(path, text)
    local f = io.open(path, "rb")
    if not f then return false end
    local all = f:read("*a")
    f:close()
    return all:find(text, 1, true) ~= nil
end

function _init() print("ready") end
function _loop(t)
    if reloads < 2 then return end
    passes = passes + 1
    -- Nothing may print in between: a script's line is written at once and would carry the engine's with it.
    if passes == 1 then
        io.stderr:write("stderr line\n")
    elseif passes == 2 then
        print("out=" .. tostring(holds(out, "] reload...")) .. " err=" .. tostring(holds(err, "stderr line")))
        kiv_ext_call("exit")
    end
end
