-- wrk script: every request carries a fresh Digest response (qop=auth, MD5)
-- for the nonce its thread was given, counting nc up. Arguments after "--":
-- user, realm, password, then a nonce and opaque per wrk thread. With
-- DIGEST_SEND=0 the responses are computed but not sent (the client's own
-- cost, against an open route).
local here = debug.getinfo(1, "S").source:sub(2):match("(.*/)") or "./"
dofile(here .. "md5.lua")

local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end

function init(args)
  user, realm, password = args[1], args[2], args[3]
  nonce, opaque = args[2 + 2 * id], args[3 + 2 * id]
  send = os.getenv("DIGEST_SEND") ~= "0"
  ha1 = md5hex(user .. ":" .. realm .. ":" .. password)
  path = wrk.path
  ha2 = md5hex("GET:" .. path)
  nc = 0
end

function request()
  nc = nc + 1
  local count = string.format("%08x", nc)
  local cnonce = string.format("%08x", nc * 7919)
  local response = md5hex(ha1 .. ":" .. nonce .. ":" .. count .. ":" .. cnonce .. ":auth:" .. ha2)
  local headers = {}
  if send then
    headers["Authorization"] = string.format(
      'Digest username="%s", realm="%s", nonce="%s", uri="%s", qop=auth, nc=%s, cnonce="%s", response="%s", opaque="%s"',
      user, realm, nonce, path, count, cnonce, response, opaque)
  end
  return wrk.format("GET", path, headers)
end
