ardour {
	["type"]    = "dsp",
	name        = "tovo test signal",
	category    = "Utility",
	license     = "MIT",
	author      = "tovo",
	description = [[Plucked bursts for tovo's host check: replaces the input.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

local rate = 48000
local position = 0

function dsp_init (r)
	rate = r
	position = 0
end

function dsp_run (ins, outs, n_samples)
	for c = 1, #outs do
		local out = outs[c]:array ()
		for i = 1, n_samples do
			local t = (position + i - 1) / rate
			local note = math.floor ((t - 0.1) / 0.5)
			local v = 0
			if t >= 0.1 and note < 6 then
				local age = t - 0.1 - note * 0.5
				local freq = 55 * 2 ^ ((note * 5 + c - 1) / 12)
				v = 0.6 * math.exp (-age * 6) * math.sin (2 * math.pi * freq * age)
			end
			out[i] = v
		end
	end
	position = position + n_samples
end
