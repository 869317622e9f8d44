-- Runs inside Ardour's headless Lua session tool (luasession), driven by
-- ardour_check.py. Two phases:
--   render DIR PERIOD  make a session with tovo on stereo and mono tracks,
--                      strict I/O on and off; bounce each track's input to
--                      tovo and tovo's output; save the session
--   reopen DIR         load the saved session and list tovo's values
--   empty DIR          make a session without tracks (for the GUI to open)
-- Lines starting with "tovo-check " carry results back to the driver.
io.stdout:setvbuf ("no")

local phase, dir, period = arg[1], arg[2], tonumber (arg[3] or "1024")
local name = "tovo-check"
local length = 3 * 48000

-- Normalised values that move every parameter away from its default and put
-- every voice on; the driver has the same list.
local values = { 0.30, 0.20, 0.80, 0.50, 0.50, 0.30, 0.60, 0.30, 0.70, 0.40, 0.60 }
local tracks = {
	{ name = "stereo-strict", channels = 2, strict = true },
	{ name = "stereo-loose",  channels = 2, strict = false },
	{ name = "mono-strict",   channels = 1, strict = true },
	{ name = "mono-loose",    channels = 1, strict = false },
}

local function report (...)
	print ("tovo-check " .. table.concat ({ ... }, " "))
end

local function fail (what)
	report ("error", what)
	os.exit (1)
end

local function tovo_on (route)
	local proc = route:nth_plugin (0)
	if proc:isnil () or proc:display_name () ~= "tovo" then fail ("no tovo on " .. route:name ()) end
	return proc
end

local function new_track (channels, track_name)
	local list = Session:new_audio_track (channels, 2, nil, 1, track_name,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if list:size () ~= 1 then fail ("cannot add track " .. track_name) end
	return list:front ()
end

local function report_values (track_name, proc)
	local got = {}
	for i = 1, #values do
		local value, _ = ARDOUR.LuaAPI.get_processor_param (proc, i - 1, true)
		got[#got + 1] = string.format ("%.9g", value)
	end
	report ("values", track_name, table.concat (got, " "))
end

local function bounce (route, endpoint, include, file_name)
	local region = route:to_track ():bounce_range (0, length, ARDOUR.InterThreadInfo (), endpoint, include, file_name, false)
	if region:isnil () then fail ("bounce of " .. file_name .. " failed") end
	return region
end

AudioEngine:set_backend ("None (Dummy)", "", "")

if phase == "render" then
	if not create_session (dir, name, 48000) then fail ("cannot create a session") end
	AudioEngine:set_buffer_size (period)
	report ("period", Session:get_block_size ())

	-- The test signal, one region per channel count, rendered by a Lua DSP.
	local sources = {}
	for _, channels in ipairs ({ 1, 2 }) do
		local gen = new_track (channels, "signal-" .. channels)
		local proc = ARDOUR.LuaAPI.new_luaproc (Session, "tovo test signal")
		if proc:isnil () then fail ("test signal script not found") end
		gen:add_processor_by_index (proc, 0, nil, true)
		sources[channels] = bounce (gen, gen:main_outs (), false, "signal-" .. channels)
	end

	for _, t in ipairs (tracks) do
		local route = new_track (t.channels, t.name)
		route:set_strict_io (t.strict)
		local plugin = ARDOUR.LuaAPI.new_plugin (Session, "tovo", ARDOUR.PluginType.VST3, "")
		if plugin:isnil () then fail ("tovo not found by the scanner") end
		if route:add_processor_by_index (plugin, 0, nil, true) ~= 0 then fail ("cannot add tovo to " .. t.name) end
		local proc = tovo_on (route)
		for i, v in ipairs (values) do
			if not ARDOUR.LuaAPI.set_processor_param (proc, i - 1, v) then fail ("cannot set parameter " .. i - 1) end
		end
		route:to_track ():playlist ():add_region (sources[t.channels], Temporal.timepos_t (0), 1, false)
		bounce (route, proc, false, t.name .. "-in")
		bounce (route, proc, true, t.name .. "-out")
		report ("track", t.name, t.channels, tostring (t.strict))
	end

	Session:save_state ("", false, false, false, false, false)
	close_session ()
	report ("done")
elseif phase == "reopen" then
	if not load_session (dir, name) then fail ("cannot load the session") end
	for _, t in ipairs (tracks) do
		local route = Session:route_by_name (t.name)
		if route:isnil () then fail ("track " .. t.name .. " missing") end
		report_values (t.name, tovo_on (route))
	end
	-- A second snapshot, so that the driver can compare what tovo saves now.
	Session:save_state ("reopened", false, false, false, false, false)
	close_session ()
	report ("done")
elseif phase == "empty" then
	if not create_session (dir, name, 48000) then fail ("cannot create a session") end
	Session:save_state ("", false, false, false, false, false)
	close_session ()
	report ("done")
else
	fail ("usage: session.lua render DIR PERIOD | reopen DIR | empty DIR")
end
