-- MD5 for wrk scripts (LuaJIT bit operations), so a benchmark client can
-- answer Digest challenges itself: md5hex(text) gives 32 hexadecimal digits.
local bit = require("bit")
local band, bor, bxor, bnot, lshift, rshift, tobit = bit.band, bit.bor, bit.bxor, bit.bnot, bit.lshift, bit.rshift, bit.tobit
local function rol(x, n) return bor(lshift(x, n), rshift(x, 32 - n)) end
local K, S = {}, {7,12,17,22,7,12,17,22,7,12,17,22,7,12,17,22,5,9,14,20,5,9,14,20,5,9,14,20,5,9,14,20,
  4,11,16,23,4,11,16,23,4,11,16,23,4,11,16,23,6,10,15,21,6,10,15,21,6,10,15,21,6,10,15,21}
for i = 0, 63 do K[i] = tobit(math.floor(math.abs(math.sin(i + 1)) * 2^32) % 2^32) end
function md5hex(msg)
  local len = #msg
  msg = msg .. "\128" .. string.rep("\0", (55 - len) % 64)
  local bits = len * 8
  for i = 0, 7 do msg = msg .. string.char(math.floor(bits / 2^(8*i)) % 256) end
  local a0, b0, c0, d0 = tobit(0x67452301), tobit(0xefcdab89), tobit(0x98badcfe), tobit(0x10325476)
  local M = {}
  for chunk = 1, #msg, 64 do
    for i = 0, 15 do
      local p = chunk + i * 4
      local w0, w1, w2, w3 = msg:byte(p, p + 3)
      M[i] = bor(w0, lshift(w1, 8), lshift(w2, 16), lshift(w3, 24))
    end
    local A, B, C, D = a0, b0, c0, d0
    for i = 0, 63 do
      local F, g
      if i < 16 then F = bor(band(B, C), band(bnot(B), D)); g = i
      elseif i < 32 then F = bor(band(D, B), band(bnot(D), C)); g = (5 * i + 1) % 16
      elseif i < 48 then F = bxor(B, C, D); g = (3 * i + 5) % 16
      else F = bxor(C, bor(B, bnot(D))); g = (7 * i) % 16 end
      F = tobit(F + A + K[i] + M[g])
      A = D; D = C; C = B
      B = tobit(B + rol(F, S[i + 1]))
    end
    a0 = tobit(a0 + A); b0 = tobit(b0 + B); c0 = tobit(c0 + C); d0 = tobit(d0 + D)
  end
  local out = {}
  for _, v in ipairs({a0, b0, c0, d0}) do
    for i = 0, 3 do out[#out + 1] = string.format("%02x", band(rshift(v, 8 * i), 0xff)) end
  end
  return table.concat(out)
end
