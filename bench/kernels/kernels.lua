-- The WMLScript benchmark's kernels for Lua 5.4: lua5.4 kernels.lua NAME N
-- prints "result ms".
local function wrap(v)
  v = v & 0xFFFFFFFF
  if v >= 0x80000000 then v = v - 0x100000000 end
  return v
end
local function loop(n)
  local i, s = 0, 0
  while i < n do s = s + i; i = i + 1 end
  return wrap(s)
end
local function fibOf(n) if n < 2 then return n end return fibOf(n - 1) + fibOf(n - 2) end
local function strings(n)
  local total = 0
  for i = 0, n - 1 do local t = string.format("%d", i); total = total + #string.sub(t, 2, 3) end
  return total
end
local function floats(n)
  local s = 0.0
  for i = 0, n - 1 do s = s + math.sqrt(i) end
  return s
end
local kernels = { loop = loop, fib = fibOf, strings = strings, floats = floats }
local name, n = arg[1], tonumber(arg[2])
local t0 = os.clock()
local r = kernels[name](n)
local ms = (os.clock() - t0) * 1000
if math.type(r) == "float" then print(string.format("%.6g %.1f", r, ms)) else print(string.format("%d %.1f", r, ms)) end
