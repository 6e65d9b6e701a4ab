#pragma once
// The program's fixed texts are held as UTF-8 and go into files in the character set of
// the user's locale (UTF-8 usually, GBK under a zh_CN.GBK locale). Where the locale's set
// cannot hold them, as in the plain C locale, they stay UTF-8.

#include <string>
#include <string_view>

namespace moheng {

std::string toLocaleText(std::string_view utf8);

}  // namespace moheng
