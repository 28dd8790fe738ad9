// The site's parameter files, all behind the login (the routes table's rows):
//   GET  "/settings_file.cgi"    the device's file, as a download
//   POST "/settings_check.cgi"   body: a file; its problems, or its differences from the device
//   POST "/settings_apply.cgi"   body: a file; starts writing the differences. The keys of
//                                the device's place on the line are left out but those the
//                                query names: "?line_keys=addr_rs485,usb_bdrate"
//   GET  "/settings_apply.cgi"   how far the apply got, and each key's result at its end
#pragma once

#include <string_view>

#include "http/request.h"
#include "params/transfer.h"

namespace zol {

// `method` is upper case; `query` the request target's raw query; `body` the
// request's body as it came; `device` as DeviceState names it.
Reply parameterEndpoint(std::string_view document, std::string_view method, std::string_view query,
                        std::string_view body, ParameterTransfer& transfer, uint8_t device = 0);

}  // namespace zol
