#include "tests/shell/desktop_session.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "updates/minisign.hpp"

namespace dorvel::testing {

namespace {
// Adds the entries to the inherited environment: {"prog"} with A=1 becomes /usr/bin/env A=1 prog.
// Since env replaces itself with the program, the child's pid is the program's own, which start()
// relies on to find the application below the driver.
std::vector<std::string> with_env(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  std::vector<std::string> full = {"/usr/bin/env"};
  for (const auto& [key, value] : env) full.push_back(key + "=" + value);
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// Binding to port 0 lets the kernel choose an unused loopback port, and getsockname reads back
// which one. The socket is closed again so that the driver can listen there itself.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}
}  // namespace

// The exit status is ignored: a program that fails still yields whatever it printed, so callers
// judge by the text.
std::string output_of(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  SpawnOptions options;
  options.argv = with_env(argv, env);
  auto output = ChildProcess::run(options);
  return output ? output->stdout_bytes : std::string();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A last look after the deadline: a condition that came true during the final sleep still
  // counts, and a zero timeout still checks once.
  return done();
}

namespace {
// A child of the display that dies with the test; its output goes to these
// files, or nowhere.
ChildProcess spawn_display_child(std::vector<std::string> argv, std::optional<std::filesystem::path> out = {},
                                 std::optional<std::filesystem::path> err = {}) {
  SpawnOptions options;
  options.argv = std::move(argv);
  options.stdout_mode = out ? Stdio::File : Stdio::Null;
  options.stdout_file = std::move(out);
  options.stderr_mode = err ? Stdio::File : Stdio::Null;
  options.stderr_file = std::move(err);
  options.kill_with_parent = true;
  auto child = ChildProcess::spawn(options);
  return child ? std::move(*child) : ChildProcess();
}
}  // namespace

PrivateDisplay::PrivateDisplay() {
  // Xvfb picks a free display number itself and writes it once it listens:
  // choosing one here and starting a server on it races with the other
  // suites doing the same, and two tests would end up sharing one display
  // and one window manager, which dies with the first of them.
  auto number_file = files_.path() / "display";
  server_ = spawn_display_child({"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                                 "+extension", "XTEST", "+extension", "RANDR",
                                 "-wr"},  // a white root: a window that should be transparent somewhere shows it
                                number_file, files_.path() / "xvfb.log");
  if (!server_.valid()) return;
  if (!wait_until([&] {
        std::string text = read_file(number_file);
        if (text.empty() || text.back() != '\n') return false;
        display_ = ":" + trim(text);
        return true;
      })) {
    return;
  }
  ::setenv("DISPLAY", display_.c_str(), 1);
  window_manager_ = spawn_display_child({"openbox", "--sm-disable"}, {}, files_.path() / "openbox.log");
  compositor_ = spawn_display_child({"xcompmgr"});
  // The window manager is there once it has claimed the screen.
  ready_ = window_manager_.valid() && wait_until([] {
    return output_of({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
  });
}

std::string PrivateDisplay::report() {
  std::string state = "never started";
  if (window_manager_.valid()) {
    auto ended = window_manager_.try_wait();
    state = !ended ? "unknown (" + ended.error() + ")" : *ended ? "ended (" + (*ended)->describe() + ")" : "running";
  }
  std::string text = "display " + display_ + ", window manager " + state;
  std::string wm_log = read_file(files_.path() / "openbox.log");
  if (!wm_log.empty()) text += "; its log: " + wm_log.substr(0, 2000);
  return text;
}

PrivateDisplay::~PrivateDisplay() {
  compositor_.kill();
  window_manager_.kill();
  // Asked to end, the server removes its lock file and socket; killed, it
  // leaves them in /tmp for every later test to step over.
  if (server_.valid() && ::kill(server_.pid(), SIGTERM) == 0) {
    wait_until([&] {
      auto ended = server_.try_wait();
      return !ended || ended->has_value();
    }, std::chrono::seconds(3));
  }
  server_.kill();
}

// With --fork the daemon moves to the background and the launching command ends, so output_of()
// can return. The address is printed on the first line and the pid on the second; if nothing is
// printed, the address stays empty and pid_ stays -1.
PrivateBus::PrivateBus() {
  std::istringstream lines(output_of({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}));
  std::string pid;
  std::getline(lines, address_);
  std::getline(lines, pid);
  if (!pid.empty()) pid_ = std::stoi(pid);
}

PrivateBus::~PrivateBus() {
  // The check matters: kill() with -1 would signal every process this user may signal.
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

std::expected<std::unique_ptr<DriverSession>, std::string> DriverSession::start(DriverOptions launch) {
  std::unique_ptr<DriverSession> session(new DriverSession());
  session->extra_env_ = std::move(launch.env);
  if (launch.prepare) launch.prepare(session->data_.path());
  if (!session->display_.ready()) return std::unexpected(std::string("no private display (Xvfb, openbox)"));
  if (session->bus_.address().empty()) return std::unexpected(std::string("no private D-Bus session bus"));
  if (launch.before_launch) launch.before_launch(session->env());
  session->port_ = free_port();
  SpawnOptions options;
  options.argv = with_env({"WebKitWebDriver", fmt::format("--port={}", session->port_)}, session->env());
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::Null;
  options.kill_with_parent = true;
  auto driver = ChildProcess::spawn(options);
  if (!driver) return std::unexpected("WebKitWebDriver: " + driver.error());
  session->driver_ = std::move(*driver);
  Json args = Json::array({"--automation"});
  for (auto& arg : launch.args) args.push_back(std::move(arg));
  Json browser = Json::object();
  browser["binary"] = launch.binary;
  browser["args"] = args;
  Json capabilities;
  capabilities["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"] = browser;
  std::expected<Json, std::string> created = std::unexpected(std::string("driver never answered"));
  wait_until([&] {
    created = session->post("/session", capabilities);
    return created.has_value() || created.error().find("Failed to connect") == std::string::npos;
  });
  if (!created) return std::unexpected("new session: " + created.error());
  session->session_ = (*created)["sessionId"].get<std::string>();
  std::string pid;
  wait_until([&] {
    pid = trim(output_of({"pgrep", "-P", std::to_string(session->driver_.pid())}));
    return !pid.empty();
  });
  if (!pid.empty()) session->app_pid_ = std::stoi(pid.substr(0, pid.find('\n')));
  // The page is ready once its bridge is there.
  bool ready = wait_until([&] {
    auto found = session->run("return typeof window.dorvelNative;");
    return found && *found == "object";
  });
  if (!ready) return std::unexpected(std::string("the main page never got its bridge"));
  return session;
}

DriverSession::~DriverSession() {
  // Closing the session needs a living driver, so this comes before the kill.
  if (!session_.empty()) {
    output_of({"curl", "-s", "-m", "10", "-X", "DELETE", fmt::format("http://127.0.0.1:{}/session/{}", port_, session_)});
  }
  driver_.kill();
  driver_.wait();
  // Signal 0 delivers nothing and tells whether the pid exists, so SIGKILL goes to an application
  // that outlived its session.
  if (app_pid_ > 0 && ::kill(app_pid_, 0) == 0) ::kill(app_pid_, SIGKILL);
}

std::filesystem::path DriverSession::app_data_dir() const { return data_.path() / "app.dorvel.Dorvel"; }

std::map<std::string, std::string> DriverSession::env() const {
  std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                            {"XDG_DATA_HOME", data_.path().string()},
                                            {"XDG_CACHE_HOME", (data_.path() / "cache").string()}};
  // Written last, so a test's own entry replaces a default with the same key.
  for (const auto& [key, value] : extra_env_) env[key] = value;
  return env;
}

std::expected<Json, std::string> DriverSession::post(const std::string& path, const Json& body) {
  std::string url = fmt::format("http://127.0.0.1:{}{}", port_, path);
  SpawnOptions options;
  options.argv = {"curl", "-s", "-S", "-m", "60", "-X", "POST", "-H", "Content-Type: application/json", url, "-d",
                  body.dump()};
  auto output = ChildProcess::run(options);
  if (!output) return std::unexpected(output.error());
  // Without -f, curl succeeds on HTTP error statuses too, so this branch is for transport
  // failures; the driver's own errors are recognised in the body below.
  if (!output->status.success()) return std::unexpected("Failed to connect: " + output->stderr_bytes);
  Json reply = Json::parse(output->stdout_bytes, nullptr, false);
  if (reply.is_discarded() || !reply.contains("value")) return std::unexpected("bad reply: " + output->stdout_bytes);
  const Json& value = reply["value"];
  if (value.is_object() && value.contains("error")) return std::unexpected(value.dump());
  return value;
}

std::expected<Json, std::string> DriverSession::run(const std::string& body) {
  // execute/async passes a callback as the last argument and waits for its call. The async wrapper
  // lets the body use await and return: "return 7;" gives {resolved: 7}, a throw gives {rejected:
  // text}. undefined becomes null, since JSON would drop the key.
  std::string script =
      "const done = arguments[arguments.length - 1];\n"
      "(async () => {\n" + body + "\n})().then(v => done({resolved: v === undefined ? null : v}), e => done({rejected: String(e)}));";
  auto value = post(fmt::format("/session/{}/execute/async", session_), {{"script", script}, {"args", Json::array()}});
  if (!value) return std::unexpected("webdriver: " + value.error());
  if (value->contains("rejected")) return std::unexpected((*value)["rejected"].get<std::string>());
  // Key order is the driver's business; compare values, not their spelling.
  return Json::parse(nlohmann::json((*value)["resolved"]).dump());
}

bool DriverSession::screenshot(const std::filesystem::path& file) {
  std::string reply = output_of(
      {"curl", "-s", "-m", "30", fmt::format("http://127.0.0.1:{}/session/{}/screenshot", port_, session_)});
  Json parsed = Json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("value") || !parsed["value"].is_string()) return false;
  auto png = decode_base64(parsed["value"].get<std::string>());
  if (!png) return false;
  write_file(file, *png);
  return true;
}

std::string DriverSession::window_id(const std::string& title) const {
  // With --all both the pid and the name must match. The title is a regular expression anchored at
  // both ends, so "Dorvel" does not match a longer title. Unmapped windows are found as well.
  std::string ids = output_of({"xdotool", "search", "--all", "--pid", std::to_string(app_pid_), "--name",
                               "^" + title + "$"});
  // GTK also names a hidden leader window after the program; the real one
  // carries a role.
  std::istringstream lines(ids);
  std::string id;
  while (std::getline(lines, id)) {
    // xprop prints a string property in quotes and "not found" without them, so a quote means that
    // the window has a role.
    if (xprop(id, "WM_WINDOW_ROLE").find('"') != std::string::npos) return id;
  }
  return "";
}

std::string xprop(const std::string& window, const std::string& property) {
  return trim(output_of({"xprop", "-id", window, property}));
}

std::string xwininfo(const std::string& window) { return output_of({"xwininfo", "-id", window}); }

std::string active_window() { return trim(output_of({"xdotool", "getactivewindow"})); }

ChildProcess start_probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  SpawnOptions options;
  std::vector<std::string> argv = {DORVEL_SHELL_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  options.argv = with_env(argv, env);
  options.stdout_mode = Stdio::Pipe;
  options.kill_with_parent = true;
  auto child = ChildProcess::spawn(options);
  return child ? std::move(*child) : ChildProcess();
}

}  // namespace dorvel::testing
