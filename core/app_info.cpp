#include "core/app_info.hpp"

// Defined weakly in build_version.cpp: the executable may carry its own.
extern "C" const char* dorvel_build_version();

namespace dorvel::app_info {

std::string_view version() { return dorvel_build_version(); }

}  // namespace dorvel::app_info
