// The UTF-8 helpers live in core; the server's readers use them unqualified.
#pragma once

#include "core/utf8.hpp"

namespace mcp_dravel {

using core::decode_utf8;
using core::first_invalid_utf8;
using core::is_unicode_whitespace;
using core::trim_unicode_whitespace;

}  // namespace mcp_dravel
