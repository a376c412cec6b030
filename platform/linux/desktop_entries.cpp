#include "platform/linux/desktop_entries.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <set>
#include <utility>

#include "core/text.hpp"

namespace dorvel {

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset.
std::string env_or(const char* key, std::string_view fallback) {
  const char* value = std::getenv(key);
  return value != nullptr && value[0] != '\0' ? std::string(value) : std::string(fallback);
}

// Backslash escapes of string values: \s \n \t \r \\.
std::string unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end is kept, as there is nothing left for it to escape.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char next = value[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      // An unknown escape loses only its backslash: \; becomes a plain semicolon.
      default: out += next; break;
    }
  }
  return out;
}

// The file name of the program an Exec line runs, past a leading `env` and
// its assignments.
std::string exec_program(std::string_view exec) {
  // Splits the line at blanks outside double quotes, then takes the first word that matters. For
  // env LANG=C "/opt/my app/run" %U the words are env, LANG=C, /opt/my app/run and %U; the first
  // two are skipped and the result is run.
  std::vector<std::string> words;
  std::string word;
  // `in_word` is kept apart from `word` so that a pair of empty quotes still counts as a word.
  bool quoted = false, in_word = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        word += exec[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  std::size_t index = 0;
  if (index < words.size() && fs::path(words[index]).filename() == "env") {
    ++index;
    while (index < words.size() && words[index].find('=') != std::string::npos) ++index;
  }
  // Nothing is left when the line is blank or holds only env and assignments; the empty name then
  // matches no window.
  if (index >= words.size()) return {};
  return fs::path(words[index]).filename().string();
}

// Compares whole items between semicolons, so a longer category that merely contains `item` does
// not match. A trailing semicolon only adds an empty last item.
bool has_list_item(std::string_view list, std::string_view item) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == item) return true;
    start = end + 1;
  }
  return false;
}

// The result of parse_entry. load_desktop_entries keeps the entry only when it is usable and not
// hidden.
struct Parsed {
  DesktopEntry entry;
  bool hidden = false;   // Hidden=true: deleted, and hides the id
  bool usable = false;   // an application with a name
};

// Collects the keys in one pass and chooses the name at the end, so the order of the Name lines
// does not matter. A file that cannot be opened yields no lines, hence no type, and ends up not
// usable.
Parsed parse_entry(const fs::path& file, std::string id, std::string_view locale) {
  Parsed parsed;
  parsed.entry.id = std::move(id);
  std::ifstream in(file);
  std::string line, group, type, name, name_lang, name_full;
  // "uk_UA" gives "uk"; a locale without an underscore is taken whole.
  std::string language = std::string(locale.substr(0, locale.find('_')));
  while (std::getline(in, line)) {
    std::string_view view = trim(line);
    if (view.empty() || view.front() == '#') continue;
    if (view.front() == '[') {
      group = std::string(view);
      continue;
    }
    // Other groups, such as desktop actions, have Name and Exec keys of their own, which must not
    // replace the application's.
    if (group != "[Desktop Entry]") continue;
    auto eq = view.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trim(view.substr(0, eq)));
    std::string value(trim(view.substr(eq + 1)));
    if (key == "Type") type = value;
    else if (key == "Name") name = unescape(value);
    else if (!locale.empty() && key == "Name[" + std::string(locale) + "]") name_full = unescape(value);
    else if (!language.empty() && key == "Name[" + language + "]") name_lang = unescape(value);
    else if (key == "StartupWMClass") parsed.entry.startup_wm_class = value;
    else if (key == "Exec") parsed.entry.exec_program = exec_program(value);
    else if (key == "Categories") parsed.entry.terminal_emulator = has_list_item(value, "TerminalEmulator");
    else if (key == "Hidden") parsed.hidden = value == "true";
  }
  // The full locale wins over the language alone, and that over the plain name: for uk_UA,
  // Name[uk_UA], then Name[uk], then Name.
  parsed.entry.name = !name_full.empty() ? name_full : !name_lang.empty() ? name_lang : name;
  parsed.usable = type == "Application" && !is_blank(parsed.entry.name);
  return parsed;
}

// An empty `a` never matches; otherwise an entry without a program name would fit a window whose
// class or instance is empty. Only ASCII letters are folded.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return !a.empty() && to_ascii_lower(a) == to_ascii_lower(b);
}

// "org.kde.kate" -> "kate"
std::string_view last_component(std::string_view id) {
  auto dot = id.rfind('.');
  return dot == std::string_view::npos ? id : id.substr(dot + 1);
}

}  // namespace

// The user's own folder comes first, so its entries override the system's with the same id.
// Relative paths in either variable are ignored, and a relative XDG_DATA_HOME falls back to the
// one under HOME.
std::vector<fs::path> application_dirs() {
  std::vector<fs::path> dirs;
  std::string data_home = env_or("XDG_DATA_HOME", "");
  if (data_home.empty() || data_home.front() != '/') {
    std::string home = env_or("HOME", "");
    if (!home.empty()) data_home = home + "/.local/share";
  }
  if (!data_home.empty()) dirs.push_back(fs::path(data_home) / "applications");
  std::string data_dirs = env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  std::size_t start = 0;
  // The bound includes the size so that the last item is handled too; `start` then moves past the
  // end and stops the loop.
  while (start <= data_dirs.size()) {
    std::size_t end = data_dirs.find(':', start);
    if (end == std::string::npos) end = data_dirs.size();
    std::string dir = data_dirs.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') dirs.push_back(fs::path(dir) / "applications");
    start = end + 1;
  }
  return dirs;
}

// LC_ALL overrides LC_MESSAGES, which overrides LANG. The encoding and modifier are cut off before
// the test for C, so uk_UA.UTF-8 gives uk_UA, and C.UTF-8 gives an empty locale, with which
// parse_entry uses the plain Name.
std::string message_locale() {
  std::string value = env_or("LC_ALL", "");
  if (value.empty()) value = env_or("LC_MESSAGES", "");
  if (value.empty()) value = env_or("LANG", "");
  value = value.substr(0, value.find_first_of(".@"));
  if (value == "C" || value == "POSIX") return {};
  return value;
}

// The first folder to offer an id owns it, and later files with that id are not even parsed. A
// folder that does not exist only sets `error`, which skips the loop for it.
std::vector<DesktopEntry> load_desktop_entries(const std::vector<fs::path>& dirs, std::string_view locale) {
  std::vector<DesktopEntry> entries;
  std::set<std::string> seen;
  for (const auto& dir : dirs) {
    std::error_code error;
    std::vector<std::pair<std::string, fs::path>> found;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      if (!it->is_regular_file(error) || it->path().extension() != ".desktop") continue;
      // Sub-folders become part of the id: kde4/kate.desktop is kde4-kate.
      std::string relative = fs::relative(it->path(), dir, error).string();
      if (error) break;
      relative.resize(relative.size() - std::string_view(".desktop").size());
      for (char& c : relative) {
        if (c == '/') c = '-';
      }
      found.emplace_back(std::move(relative), it->path());
    }
    // Directory iteration has no fixed order; sorting by id, then path, makes the list the same on
    // each run.
    std::sort(found.begin(), found.end());
    for (auto& [id, path] : found) {
      // The id is claimed before the file is parsed, so a Hidden=true entry in the user's folder
      // also removes the system's entry with that id.
      if (!seen.insert(id).second) continue;
      Parsed parsed = parse_entry(path, id, locale);
      if (!parsed.hidden && parsed.usable) entries.push_back(std::move(parsed.entry));
    }
  }
  return entries;
}

// Tries three rules from strongest to weakest, each over the whole list, so a declared
// StartupWMClass late in the list beats a mere name match early in it. For a window of class
// "Kate", the entry org.kde.kate matches by the second rule through its last component.
std::optional<DesktopEntry> match_window_class(const std::vector<DesktopEntry>& entries, std::string_view instance,
                                               std::string_view window_class) {
  auto first = [&](auto&& rule) -> std::optional<DesktopEntry> {
    for (const auto& entry : entries) {
      if (rule(entry)) return entry;
    }
    return std::nullopt;
  };
  auto names_window = [&](std::string_view candidate) {
    return equal_ignoring_case(candidate, window_class) || equal_ignoring_case(candidate, instance);
  };
  if (auto found = first([&](const DesktopEntry& e) {
        // The declared class is compared with case, unlike the names in the two rules below.
        return !e.startup_wm_class.empty() && (e.startup_wm_class == window_class || e.startup_wm_class == instance);
      })) {
    return found;
  }
  if (auto found = first([&](const DesktopEntry& e) { return names_window(e.id) || names_window(last_component(e.id)); })) {
    return found;
  }
  // The program's name comes last because different entries can run the same program.
  return first([&](const DesktopEntry& e) { return names_window(e.exec_program); });
}

// Takes the id as load_desktop_entries forms it, without the .desktop suffix and with exact case.
std::optional<DesktopEntry> find_entry(const std::vector<DesktopEntry>& entries, std::string_view id) {
  for (const auto& entry : entries) {
    if (entry.id == id) return entry;
  }
  return std::nullopt;
}

const std::vector<DesktopEntry>& DesktopEntryCache::entries() {
  auto dirs = application_dirs();
  std::vector<std::int64_t> stamps;
  for (const auto& dir : dirs) {
    struct stat info {};
    stamps.push_back(::stat(dir.c_str(), &info) == 0 ? info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec : -1);
  }
  std::string locale = message_locale();
  if (!loaded_ || dirs != dirs_ || stamps != stamps_ || locale != locale_) {
    entries_ = load_desktop_entries(dirs, locale);
    dirs_ = std::move(dirs);
    stamps_ = std::move(stamps);
    locale_ = std::move(locale);
    loaded_ = true;
  }
  return entries_;
}

}  // namespace dorvel
