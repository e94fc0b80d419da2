// Decisions of the GTK backend that need no display.
#include "rules.hpp"

#include <gtest/gtest.h>

#include "services_gtk.hpp"

namespace parlix::shell::gtk {
namespace {

using enum PermissionAnswer;

// The camera/microphone rule: every requested kind is asked; all allowed grants, one refusal
// refuses, anything else is left to WebKit.
TEST(GtkRules, MediaRequestsAskEveryRequestedKind) {
  // Each case gives which kinds the page asks for, the answer the policy returns for each kind,
  // the expected outcome (nullopt leaves the choice to WebKit) and the kinds the policy must be
  // asked, in that order.
  struct Case {
    bool microphone, camera;
    PermissionAnswer mic_answer, cam_answer;
    std::optional<bool> expected;
    std::vector<PermissionKind> asked;
  };
  using K = PermissionKind;
  // Both kinds are asked camera first, then microphone. A refusal decides even past a Default: for
  // Default then Deny the result is false. Allow with Default gives nullopt, because not every
  // kind was allowed. A kind that was not requested is never asked, so its answer does not count:
  // microphone off, camera allowed is true even though the microphone's answer is Deny. With
  // nothing requested, nothing is asked and nothing is decided.
  const std::vector<Case> cases = {
      {true, true, Allow, Allow, true, {K::Camera, K::Microphone}},
      {true, false, Allow, Deny, true, {K::Microphone}},
      {false, true, Deny, Allow, true, {K::Camera}},
      {true, true, Allow, Deny, false, {K::Camera, K::Microphone}},
      {true, true, Deny, Allow, false, {K::Camera, K::Microphone}},
      {true, true, Allow, Default, std::nullopt, {K::Camera, K::Microphone}},
      {true, true, Default, Deny, false, {K::Camera, K::Microphone}},
      {true, false, Default, Allow, std::nullopt, {K::Microphone}},
      {false, false, Allow, Allow, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    std::vector<PermissionKind> asked;
    // Records each kind it is asked about and answers from the case by kind, so the order of
    // questions can be compared afterwards.
    PermissionPolicy policy = [&](PermissionKind kind) {
      asked.push_back(kind);
      return kind == K::Microphone ? c.mic_answer : c.cam_answer;
    };
    EXPECT_EQ(decide_media(policy, c.microphone, c.camera), c.expected) << c.microphone << c.camera;
    EXPECT_EQ(asked, c.asked);
  }
  // A policy with no callable leaves both kinds to WebKit, even when both are requested.
  EXPECT_EQ(decide_media(PermissionPolicy{}, true, true), std::nullopt);
}

// The documents that get the page API, the key and the camera: the app origin exactly.
TEST(GtkRules, AppOriginIsSchemeAndHostWithoutPort) {
  // The scheme matches case-insensitively ("PARLIX"), and path, query and fragment are ignored.
  // Any explicit port fails, even 80. Another host fails, and so does a blob: URL that wraps the
  // app origin. Empty text and text that is not a URL both fail.
  const std::pair<const char*, bool> cases[] = {
      {"parlix://localhost/index.html", true},
      {"parlix://localhost/", true},
      {"PARLIX://localhost/guida/x.html?q#f", true},
      {"parlix://localhost:8080/index.html", false},
      {"parlix://localhost:80/index.html", false},
      {"parlix://altro/index.html", false},
      {"http://parlix.localhost/", false},
      {"https://parlix.localhost/index.html", false},
      {"http://localhost/", false},
      {"about:blank", false},
      {"blob:parlix://localhost/0b1c", false},
      {"", false},
      {"non un indirizzo", false},
  };
  for (const auto& [uri, expected] : cases)
    EXPECT_EQ(of_app_origin(uri, "parlix://localhost"), expected) << uri;
}

// A call is local only when its Origin header and the view's committed document both are: a
// web process that shows another document may hold the key and write any header.
TEST(GtkRules, CallOriginNeedsTheDocumentToo) {
  // `url` is what the rule reports for a call that is not local. It stays empty for local calls
  // and whenever neither side gives a usable address.
  struct Case {
    const char *header, *document;
    bool local;
    std::string url;  // of a remote call
  };
  const Case cases[] = {
      {"parlix://localhost", "parlix://localhost/index.html", true, ""},
      {"parlix://localhost", "parlix://localhost/guida/x.html#f", true, ""},
      {"parlix://localhost", "http://parlix.localhost/", false, "http://parlix.localhost/"},
      {"parlix://localhost", "parlix://localhost:8080/index.html", false,
       "parlix://localhost:8080/index.html"},
      {"parlix://localhost", "about:blank", false, "about:blank"},
      {"parlix://localhost", "", false, ""},
      {"http://parlix.localhost", "parlix://localhost/index.html", false,
       "http://parlix.localhost/"},
      {"http://parlix.localhost", "http://parlix.localhost/", false, "http://parlix.localhost/"},
      {"", "parlix://localhost/index.html", false, ""},
  };
  // Besides the header and the document, the rule gets the app origin, the app's start page and
  // the list of registered custom schemes.
  const std::string_view registered[] = {"parlix"};
  for (const Case& c : cases) {
    const PageOrigin o = call_origin(c.header, c.document, "parlix://localhost",
                                     "parlix://localhost/index.html", registered);
    EXPECT_EQ(o.local, c.local) << c.header << " " << c.document;
    EXPECT_EQ(o.url, c.url) << c.header << " " << c.document;
  }
}

// The command is the percent-decoded path with its leading slash, query and fragment removed. A
// broken escape stays literal while "%25" decodes: "100%25%zz%4" gives "100%" followed by "%zz%4".
// Any scheme other than ipc, or any host other than localhost, gives nullopt. An empty path gives
// an empty command, not nullopt.
TEST(GtkRules, IpcCommandIsTheDecodedPath) {
  EXPECT_EQ(ipc_command("ipc://localhost/chiave_archivio"), "chiave_archivio");
  EXPECT_EQ(ipc_command("ipc://localhost/plugin%3Aapp%7Cversion"), "plugin:app|version");
  EXPECT_EQ(ipc_command("ipc://localhost/a%2Fb%20c%C3%A8?x=1#f"), "a/b cè");
  EXPECT_EQ(ipc_command("ipc://localhost/100%25%zz%4"), "100%%zz%4");
  EXPECT_EQ(ipc_command("ipc://localhost/"), "");
  EXPECT_EQ(ipc_command("ipc://altro/x"), std::nullopt);
  EXPECT_EQ(ipc_command("parlix://localhost/x"), std::nullopt);
}

// Keys match only when they are whole and equal. A prefix ("ab1") or a length difference is
// refused, the same as a differing byte.
TEST(GtkRules, KeysCompareWhole) {
  EXPECT_TRUE(same_key("ab12", "ab12"));
  EXPECT_FALSE(same_key("ab12", "ab13"));
  EXPECT_FALSE(same_key("ab12", "ab1"));
  EXPECT_FALSE(same_key("", "a"));
}

// Only <, > and & are escaped, and quotes and apostrophes stay as they are. An entity already in
// the text is escaped again ("&amp;" becomes "&amp;amp;"), so the server shows the text exactly as
// it was sent.
TEST(GtkRules, NotificationBodyIsEscapedForMarkupServers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ci vediamo alle 8?", "Ci vediamo alle 8?"},
      {"<b>grassetto</b>", "&lt;b&gt;grassetto&lt;/b&gt;"},
      {"<a href=\"https://x.example/?a=1&b=2\">qui</a>",
       "&lt;a href=\"https://x.example/?a=1&amp;b=2\"&gt;qui&lt;/a&gt;"},
      {"&amp; resta com'è", "&amp;amp; resta com'è"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases)
    EXPECT_EQ(escape_body_markup(text), escaped) << text;
}

TEST(GtkRules, ExecArgumentsAreQuotedAsDesktopEntriesWant) {
  EXPECT_EQ(quote_exec_argument("/usr/bin/parlix"), "/usr/bin/parlix");
  EXPECT_EQ(quote_exec_argument("--nascosta"), "--nascosta");
  EXPECT_EQ(quote_exec_argument("/opt/Parlix Chat/bin/parlix"), "\"/opt/Parlix Chat/bin/parlix\"");
  EXPECT_EQ(quote_exec_argument("a\"b$c`d\\e"), "\"a\\\"b\\$c\\`d\\\\e\"");
  EXPECT_EQ(quote_exec_argument("50%"), "50%%");
  EXPECT_EQ(quote_exec_argument(""), "\"\"");
}

TEST(GtkRules, LinkArgumentsAreThoseOfTheSchemes) {
  const std::vector<std::string> schemes{"parlixchat"};
  EXPECT_EQ(GtkDeepLinks::link_arguments(
                schemes, {"/usr/bin/parlix", "--nascosta", "parlixchat://a", "PARLIXCHAT:b",
                          "parlixchatx://c", "parlixchat", "https://parlixchat:1", "parlixchat:"}),
            (std::vector<std::string>{"parlixchat://a", "PARLIXCHAT:b", "parlixchat:"}));
  EXPECT_EQ(GtkDeepLinks::parse_links({"parlixchat://a", "PARLIXCHAT://social/web?s=1"})
                .value_or(std::vector<Url>{})
                .size(),
            2u);
  EXPECT_EQ(GtkDeepLinks::parse_links({"parlixchat://a", "parlixchat://[x"}), std::nullopt);
}

}  // namespace
}  // namespace parlix::shell::gtk
