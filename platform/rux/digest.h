// Message digests of the runtime: MD5 as lower-case hexadecimal, for module
// cache names and the "md5" password cipher.
#pragma once

#include <string>
#include <string_view>

/// The hexadecimal MD5 digest of `data` (32 lower-case digits).
std::string ruxGetMD5(std::string_view data);

/// `prefix` followed by the hexadecimal MD5 digest of `data`.
std::string ruxGetMD5WithPrefix(std::string_view data, std::string_view prefix);
