#include "web/routes.h"

#include <array>
#include <chrono>
#include <utility>

#include "base/unix_time.h"
#include "web/console_endpoints.h"
#include "web/data_endpoints.h"
#include "web/device_choice.h"
#include "web/parameter_endpoints.h"
#include "web/password_change_endpoint.h"
#include "web/password_endpoint.h"
#include "web/setdata_endpoint.h"
#include "web/writes_endpoint.h"

namespace zol {

// Handlers that take the call as it comes, each defined in a file of its own
// (web/*_endpoint.cpp, which the folder's build picks up): a new endpoint is
// that file, its declaration here and its row below.
Reply trafficEndpoint(const RouteCall& call);
Reply trafficResetEndpoint(const RouteCall& call);
Reply devicesEndpoint(const RouteCall& call);
Reply deviceNameEndpoint(const RouteCall& call);
Reply lineScanEndpoint(const RouteCall& call);
Reply commissionEndpoint(const RouteCall& call);
Reply lineJobCancelEndpoint(const RouteCall& call);
Reply lineJobEndpoint(const RouteCall& call);

namespace {

using enum Access;
using enum Pace;

Reply endpointReply(std::string body) {
  return textReply(200, kLatin1Html, std::move(body));
}

// Replies that change with every change made: never from a cache.
Reply uncached(Reply reply) {
  reply.extraHeaders.emplace_back("Cache-Control", "no-store");
  return reply;
}

// A change taken answers as the other endpoints do.
Reply changeTaken(Reply reply) {
  if (reply.status == 200) reply.contentType = kLatin1Html;
  return reply;
}

// The per-device documents answer for the device "?id=N" names, the
// default device without one.
DeviceChoice deviceOf(const RouteCall& c) {
  return chooseDevice(queryOf(c.request.target), c.context.state);
}
DATA_ZOL recordOf(const RouteCall& c, uint8_t device) {
  return device == 0 ? c.context.state.record()
                     : c.context.state.recordOf(device).value_or(DATA_ZOL{});
}

Reply live(const RouteCall& c) {
  DeviceChoice d = deviceOf(c);
  if (d.refusal) return std::move(*d.refusal);
  return endpointReply(liveReply(recordOf(c, d.device)));
}
Reply settings(const RouteCall& c) {
  DeviceChoice d = deviceOf(c);
  if (d.refusal) return std::move(*d.refusal);
  return endpointReply(settingsReply(recordOf(c, d.device)));
}
Reply status(const RouteCall& c) {
  DeviceChoice d = deviceOf(c);
  if (d.refusal) return std::move(*d.refusal);
  const std::optional<DeviceStatus> s =
      d.device == 0 ? c.context.state.status() : c.context.state.statusOf(d.device);
  return endpointReply(statusReply(s.value_or(DeviceStatus{})));
}
Reply fields(const RouteCall&) {
  return endpointReply(fieldsReply());
}
Reply login(const RouteCall& c) {
  return passwordEndpoint(c.parameters, c.request, c.context);
}
Reply passwordChange(const RouteCall& c) {
  return passwordChangeEndpoint(c.method, c.request, c.context);
}
Reply passwordState(const RouteCall& c) {
  return passwordStateEndpoint(c.context);
}
Reply setData(const RouteCall& c) {
  DeviceChoice d = deviceOf(c);
  if (d.refusal) return std::move(*d.refusal);
  return changeTaken(setDataEndpoint(c.parameters, c.context.state, d.device));
}
Reply setDisplay(const RouteCall& c) {
  DeviceChoice d = deviceOf(c);
  if (d.refusal) return std::move(*d.refusal);
  return changeTaken(
      setDisplayEndpoint(formValue(c.parameters, "set"), formValue(c.parameters, "key"),
                         formValue(c.parameters, "value"), c.context.state, d.device));
}
Reply displaySets(const RouteCall& c) {
  DeviceChoice d = deviceOf(c);
  if (d.refusal) return std::move(*d.refusal);
  return uncached(endpointReply(displaySetsReply(recordOf(c, d.device))));
}
Reply writes(const RouteCall& c) {
  return uncached(writesEndpoint(c.parameters, c.context.state));
}
Reply history(const RouteCall& c) {
  DeviceChoice d = deviceOf(c);
  if (d.refusal) return std::move(*d.refusal);
  if (d.device == 0) return historyEndpoint(c.parameters, *c.context.history, unixMsNow());
  // Another device's readings are kept under its line and id.
  HistoryAccess access = *c.context.history;
  const std::string port = c.context.state.status().portName;
  access.device = [port, id = d.device] { return DeviceKey{port, id}; };
  return historyEndpoint(c.parameters, access, unixMsNow());
}
Reply console(const RouteCall& c) {
  return consoleEndpoint(c.document, c.method, c.parameters, *c.context.console);
}
// The file comes whole in the body, not as a parameter text; the apply's
// choice of line keys comes in the query.
Reply parameterFile(const RouteCall& c) {
  DeviceChoice d = deviceOf(c);
  if (d.refusal) return std::move(*d.refusal);
  return parameterEndpoint(c.document, c.method, queryOf(c.request.target), c.request.body,
                           *c.context.transfer, d.device);
}

bool hasHistory(const WebContext& context) {
  return context.history.has_value();
}
bool hasTraffic(const WebContext& context) {
  return context.health != nullptr && context.trace != nullptr;
}
bool hasHealth(const WebContext& context) {
  return context.health != nullptr;
}
bool hasConsole(const WebContext& context) {
  return context.console != nullptr;
}
bool hasTransfer(const WebContext& context) {
  return context.transfer != nullptr;
}
bool hasNames(const WebContext& context) {
  return context.deviceNames != nullptr;
}

// A link or an image elsewhere can make a browser send a GET, never a POST
// with this site's Origin: every change is POST only, and kChange.
// clang-format off
constexpr std::array kRoutes = std::to_array<Route>({
    // document                 GET          POST         served       handler         body             pace
    {"/get_temp_hum.cgi",       kPublic,     kPublic,     nullptr,     live},
    {"/get_init_temp_data.cgi", kPublic,     kPublic,     nullptr,     settings},
    {"/status.cgi",             kPublic,     kPublic,     nullptr,     status},
    {"/fields.cgi",             kPublic,     kPublic,     nullptr,     fields},
    {"/devices.cgi",            kPublic,     kPublic,     nullptr,     devicesEndpoint},
    {"/line_job.cgi",           kSession,    kSession,    nullptr,     lineJobEndpoint},
    {"/line_scan.cgi",          kNotAllowed, kChange,     nullptr,     lineScanEndpoint},
    {"/commission.cgi",         kNotAllowed, kChange,     nullptr,     commissionEndpoint},
    {"/line_job_cancel.cgi",    kNotAllowed, kChange,     nullptr,     lineJobCancelEndpoint},
    {"/device_name.cgi",        kNotAllowed, kChange,     hasNames,    deviceNameEndpoint, Body::kForm,   kWorker},
    {"/password_state.cgi",     kPublic,     kPublic,     nullptr,     passwordState,  Body::kForm,     kWorker},
    {"/password.cgi",           kNotAllowed, kLogin,      nullptr,     login,          Body::kTypedText, kWorker},
    {"/setpassword.cgi",        kNotAllowed, kChange,     nullptr,     passwordChange, Body::kTypedText, kWorker},
    {"/setdata.cgi",            kNotAllowed, kChange,     nullptr,     setData},
    {"/setdisplay.cgi",         kNotAllowed, kChange,     nullptr,     setDisplay},
    {"/display_sets.cgi",       kSession,    kSession,    nullptr,     displaySets},
    {"/writes.cgi",             kSession,    kSession,    nullptr,     writes},
    {"/history.cgi",            kPublic,     kPublic,     hasHistory,  history,        Body::kForm,     kWorker},
    {"/traffic.cgi",            kPublic,     kPublic,     hasTraffic,  trafficEndpoint},
    {"/traffic_reset.cgi",      kNotAllowed, kChange,     hasHealth,   trafficResetEndpoint},
    // The site's console (web/console_endpoints.h): its POSTs change, its GETs
    // read; listing the machine's ports can take a while.
    {"/console.cgi",            kSession,    kChange,     hasConsole,  console,        Body::kForm,     kWorker},
    {"/log.cgi",                kSession,    kChange,     hasConsole,  console,        Body::kForm,     kWorker},
    {"/rescan.cgi",             kNotAllowed, kChange,     hasConsole,  console,        Body::kForm,     kWorker},
    {"/serial.cgi",             kNotAllowed, kChange,     hasConsole,  console,        Body::kForm,     kWorker},
    {"/search.cgi",             kNotAllowed, kChange,     hasConsole,  console,        Body::kForm,     kWorker},
    {"/search_cancel.cgi",      kNotAllowed, kChange,     hasConsole,  console,        Body::kForm,     kWorker},
    {"/start.cgi",              kNotAllowed, kChange,     hasConsole,  console,        Body::kForm,     kWorker},
    {"/stop.cgi",               kNotAllowed, kChange,     hasConsole,  console,        Body::kForm,     kWorker},
    // The parameter files (web/parameter_endpoints.h).
    {"/settings_file.cgi",      kSession,    kChange,     hasTransfer, parameterFile,  Body::kFile,     kWorker},
    {"/settings_check.cgi",     kNotAllowed, kChange,     hasTransfer, parameterFile,  Body::kFile,     kWorker},
    {"/settings_apply.cgi",     kSession,    kChange,     hasTransfer, parameterFile,  Body::kFile,     kWorker},
});
// clang-format on

}  // namespace

const Route* findRoute(std::string_view document) {
  for (const Route& route : kRoutes) {
    if (route.document == document) return &route;
  }
  return nullptr;
}

bool answeredAtOnce(std::string_view target) {
  const Route* route = findRoute(documentOf(target));
  return route == nullptr || route->pace == Pace::kAtOnce;
}

}  // namespace zol
