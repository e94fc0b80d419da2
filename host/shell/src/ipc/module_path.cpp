// The path module: POSIX path arithmetic on texts (no file is touched), and the application's
// own folders.
#include <filesystem>
#include <system_error>
#include <vector>

#include "modules.hpp"
#include "shell/app.hpp"

namespace parlix::shell::ipc {

namespace path {

namespace {

// Resolves "." and ".." among the segments; ".." above the start stays when `above_root`.
std::string segments(std::string_view p, bool above_root) {
  // Keeps the names on a stack: empty and "." pieces are dropped, and ".." pops the last kept
  // name. With nothing to pop, ".." is kept only when above_root, so "a/../../b" gives "../b" with
  // it and "b" without it.
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // The <= lets the piece after the last slash be read; a trailing slash yields a final empty
  // piece, which is dropped.
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view s = p.substr(start, end - start);
    start = end + 1;
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (above_root) {
        kept.push_back(s);
      }
      continue;
    }
    kept.push_back(s);
  }
  std::string out;
  for (std::string_view s : kept) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

std::string_view strip_trailing_slashes(std::string_view p) {
  // Keeps at least one character, so "///" becomes "/".
  while (p.size() > 1 && p.back() == '/')
    p.remove_suffix(1);
  return p;
}

}  // namespace

std::string normalize(std::string_view p) {
  if (p.empty()) return ".";
  // Relative paths may climb above their start but absolute ones may not: "/../a" gives "/a",
  // while "../a" stays "../a".
  const bool absolute = p.front() == '/';
  const bool trailing = p.back() == '/';
  std::string out = segments(p, !absolute);
  // A relative path that cancels out becomes ".", so "a/.." gives "." and "a/../" gives "./". An
  // absolute one that cancels out gives just "/".
  if (out.empty() && !absolute) out = ".";
  if (!out.empty() && trailing) out += '/';
  return absolute ? "/" + out : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    // Empty parts are skipped so they add no slash. For example, "a", "", "../b" gives "b", and no
    // parts at all give ".".
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  // Walks backward and stops after the first absolute part, so earlier parts are ignored: ["/a",
  // "/b", "c"] gives "/b/c". cwd is put in front only when no part is absolute.
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    resolved = *it + "/" + resolved;
    absolute = it->front() == '/';
  }
  if (!absolute) resolved = std::string(cwd) + "/" + resolved;
  return "/" + segments(resolved, false);
}

std::string dirname(std::string_view p) {
  if (p.empty()) return ".";
  // Trailing slashes are dropped first, so "/a/b/" gives "/a". A name without a slash gives ".",
  // and a name right under the root gives "/".
  p = strip_trailing_slashes(p);
  const auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = strip_trailing_slashes(p.substr(0, slash));
  return dir.empty() ? "/" : std::string(dir);
}

std::string basename(std::string_view p, std::string_view ext) {
  p = strip_trailing_slashes(p);
  if (p == "/") return "";
  // With no '/' rfind gives npos, and npos + 1 wraps to 0, so the whole text is the base.
  std::string_view base = p.substr(p.rfind('/') + 1);
  // The extension is removed only when the base is longer than it: ("a.txt", ".txt") gives "a",
  // but ".txt" itself stays ".txt".
  if (!ext.empty() && base != ext && base.ends_with(ext)) base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname(std::string_view p) {
  const std::string base = basename(p);
  // The last dot counts, so "a.tar.gz" gives ".gz".
  const auto dot = base.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0 || base == "..") return "";
  return base.substr(dot);
}

}  // namespace path

namespace {

// The folders that resolve_directory knows, by the number the page sends.
enum class BaseDirectory : std::uint32_t { AppConfig = 1, AppData = 2 };

constexpr ArgumentRead kPathArguments[] = {{"path"}};
constexpr ArgumentRead kBasenameArguments[] = {{"path"}, {"ext"}};
constexpr ArgumentRead kPathsArguments[] = {{"paths", ArgumentUse::Texts}};
constexpr ArgumentRead kDirectoryArguments[] = {{"directory"}, {"path"}};

template <class F>
ModuleCommand on_path(F f) {
  return {kPathArguments,
          [f](const CommandArgs& args, const InvokeRequest&) -> Result<nlohmann::json> {
            auto p = args.text("path");
            if (!p) return std::unexpected(p.error());
            return f(*p);
          }};
}

template <class F>
ModuleCommand on_paths(F f) {
  return {kPathsArguments,
          [f](const CommandArgs& args, const InvokeRequest&) -> Result<nlohmann::json> {
            auto parts = args.texts("paths");
            if (!parts) return std::unexpected(parts.error());
            return f(*parts);
          }};
}

Result<std::filesystem::path> base_directory(std::uint32_t kind, App& app) {
  // Numbers outside the enum fall through to the error, e.g. 3 gives "unknown base directory 3".
  switch (static_cast<BaseDirectory>(kind)) {
    case BaseDirectory::AppConfig:
      return app.config_dir();
    case BaseDirectory::AppData:
      return app.data_dir();
  }
  return fail("unknown base directory " + std::to_string(kind));
}

}  // namespace

Module path_module() {
  Module m;
  m.emplace("basename", ModuleCommand{kBasenameArguments,
                                      [](const CommandArgs& args,
                                         const InvokeRequest&) -> Result<nlohmann::json> {
                                        auto p = args.text("path");
                                        if (!p) return std::unexpected(p.error());
                                        auto ext = args.optional_text("ext");
                                        if (!ext) return std::unexpected(ext.error());
                                        return path::basename(*p, ext->value_or(""));
                                      }});
  m.emplace("dirname", on_path([](const std::string& p) { return path::dirname(p); }));
  m.emplace("extname", on_path([](const std::string& p) { return path::extname(p); }));
  m.emplace("is_absolute", on_path([](const std::string& p) { return p.starts_with('/'); }));
  m.emplace("normalize", on_path([](const std::string& p) { return path::normalize(p); }));
  m.emplace("join", on_paths([](const std::vector<std::string>& v) { return path::join(v); }));
  m.emplace("resolve", on_paths([](const std::vector<std::string>& v) {
              std::error_code ec;
              // This overload reports failure through ec instead of throwing; when the working
              // folder can't be read, the paths resolve against "/".
              const auto cwd = std::filesystem::current_path(ec);
              return path::resolve(v, ec ? "/" : cwd.string());
            }));
  m.emplace("resolve_directory",
            ModuleCommand{kDirectoryArguments,
                          [](const CommandArgs& args,
                             const InvokeRequest& request) -> Result<nlohmann::json> {
                            auto kind = args.u32("directory");
                            if (!kind) return std::unexpected(kind.error());
                            auto sub = args.optional_text("path");
                            if (!sub) return std::unexpected(sub.error());
                            if (!request.app) return fail("no application to resolve a folder for");
                            auto base = base_directory(*kind, *request.app);
                            if (!base) return std::unexpected(base.error());
                            // With no path, the answer is the base folder itself; otherwise join
                            // normalizes the base and the path together, so "x/./y" is added as
                            // "x/y".
                            if (!*sub) return base->string();
                            return path::join({base->string(), **sub});
                          }});
  return m;
}

}  // namespace parlix::shell::ipc
