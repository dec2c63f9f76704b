-- Calls each verb of the comma-separated "-verbs" without an argument, between two lines of its own, then exits.
function _init()
    for verb in (kiv_params_get("verbs") or ""):gmatch("[^,]+") do
        print("call " .. verb)
        print(verb .. "=" .. kiv_ext_call(verb))
    end
    kiv_ext_call("exit")
end
function _loop(t) end
