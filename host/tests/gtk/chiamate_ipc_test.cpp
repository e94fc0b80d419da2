// The IPC scheme's calls between arrival and the invoker: each command's own body limit and
// text, short bodies read and parsed where they arrive, long ones on the lane, and the calls
// going on in the order they arrived whichever way their bodies went.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "body_reader.hpp"
#include "context/limiti.hpp"
#include "gobj.hpp"
#include "ipc_calls.hpp"

namespace parlix::shell::gtk {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A memory stream of `text`.
GInputStream* stream_of(const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

constexpr std::string_view kFrame = R"({"nome":""})";
// The one argument that the tests' calls read.
constexpr ArgumentRead kName[] = {{"nome"}};

// `{"nome":"aaa…"}` of exactly `size` bytes.
std::string json_body(std::size_t size) {
  return R"({"nome":")" + std::string(size - kFrame.size(), 'a') + R"("})";
}

// The same as a stream that holds one MiB of the text, however long it is.
GInputStream* json_stream(std::size_t size) {
  constexpr std::size_t kPiece = 1 << 20;
  if (size < 2 * kPiece) return stream_of(json_body(size));
  GInputStream* stream = stream_of(R"({"nome":")");
  GBytes* piece = g_bytes_new(std::string(kPiece, 'a').data(), kPiece);
  std::size_t left = size - kFrame.size();
  for (; left >= kPiece; left -= kPiece)
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), piece);
  g_bytes_unref(piece);
  const std::string tail = std::string(left, 'a') + R"("})";
  g_memory_input_stream_add_data(G_MEMORY_INPUT_STREAM(stream), g_memdup2(tail.data(), tail.size()),
                                 static_cast<gssize>(tail.size()), g_free);
  return stream;
}

// Runs the main loop until `done` holds or a few seconds pass.
template <class P>
bool run_until(P done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class ChiamateIpc : public testing::Test {
 protected:
  std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();
  SystemClock clock_;
  IpcCalls calls_{queue_, clock_};
};

// The limit comes from the name alone: the attachment's for `salva_file`, 1 MiB for every other
// command, each with its own text, and nothing read past one byte over it.
TEST_F(ChiamateIpc, OgniComandoIlSuoLimiteEIlSuoTesto) {
  const std::string attachment(context::ALLEGATO_TROPPO_GRANDE);
  const std::string common(context::LIMITE_CORPO_COMANDO.oltre);
  EXPECT_EQ(common, "the request body is larger than 1 MiB");
  EXPECT_EQ(context::LIMITE_CORPO_COMANDO.byte, 1024u * 1024);
  EXPECT_EQ(context::LIMITE_CORPO_ALLEGATO.byte, 139'810'136u + 64 * 1024);
  struct Case {
    std::string command;
    std::size_t size;
    std::string refusal;  // empty: taken
  };
  const std::size_t mib = context::LIMITE_CORPO_COMANDO.byte;
  const Case cases[] = {
      {"versione", mib, ""},
      {"versione", mib + 1, common},
      {"versione", 60'000'000, common},
      {"plugin:app|version", mib + 1, common},
      {"salva_filE", mib + 1, common},
      {"salva_file", mib + 1, ""},
      {"salva_file", context::LIMITE_CORPO_ALLEGATO.byte, ""},
      {"salva_file", context::LIMITE_CORPO_ALLEGATO.byte + 1, attachment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + std::to_string(c.size));
    GInputStream* stream = json_stream(c.size);
    GRef<GInputStream> held(G_INPUT_STREAM(g_object_ref(stream)));
    std::optional<IpcCalls::Arguments> outcome;
    calls_.take(c.command, kName, stream, [&](IpcCalls::Arguments a) { outcome = std::move(a); });
    ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
    if (c.refusal.empty()) {
      ASSERT_TRUE(outcome->has_value()) << outcome->error();
      const json* args = std::get_if<json>(&**outcome);
      ASSERT_TRUE(args);
      EXPECT_EQ(args->at("nome").get_ref<const std::string&>().size(), c.size - kFrame.size());
    } else {
      ASSERT_FALSE(outcome->has_value());
      EXPECT_EQ(outcome->error(), c.refusal);
      const std::size_t limit = context::limite_corpo(c.command).byte;
      EXPECT_EQ(g_seekable_tell(G_SEEKABLE(held.get())), static_cast<goffset>(limit + 1));
    }
  }
}

// The name of each call reached, in order, and whether it was reached inside take().
struct Reached {
  std::vector<std::string> order;
  std::vector<bool> at_once;
  bool taking = false;
  IpcCalls::Then then(const std::string& name) {
    return [this, name](IpcCalls::Arguments a) {
      order.push_back(a ? name : name + ": " + a.error());
      at_once.push_back(taking);
    };
  }
};

TEST_F(ChiamateIpc, BreviSubitoLunghiSullaCorsiaInOrdineDArrivo) {
  Reached reached;
  const auto take = [&](const std::string& command, const std::string& name, GInputStream* body) {
    reached.taking = true;
    calls_.take(command, kName, body, reached.then(name));
    reached.taking = false;
  };

  // A long body from a pipe that the test fills: its start is there when the call arrives, the
  // rest comes later, while the lane waits for it.
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  ASSERT_GE(fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  const std::string long_body = json_body(300'000);
  const std::size_t first = kShortBody + 1000;
  ASSERT_EQ(write(pipe_fds[1], long_body.data(), first), static_cast<ssize_t>(first));

  take("versione", "short 1", stream_of("{}"));
  take("salva_file", "long 2", g_unix_input_stream_new(pipe_fds[0], TRUE));
  take("contatore", "short 3", stream_of(R"({"n":3})"));
  take("versione", "no body 4", nullptr);
  take("versione", "short at the limit 5", stream_of(json_body(kShortBody)));
  // The short ones wait behind the long one, which waits for its bytes.
  for (int i = 0; i < 20; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(reached.order, std::vector<std::string>{"short 1"});

  const std::size_t rest = long_body.size() - first;
  ASSERT_EQ(write(pipe_fds[1], long_body.data() + first, rest), static_cast<ssize_t>(rest));
  close(pipe_fds[1]);
  take("versione", "too long 6", json_stream(context::LIMITE_CORPO_COMANDO.byte + 1));
  take("salva_file", "long 7", stream_of(json_body(kShortBody + 1)));
  take("notifica", "short 8", stream_of("{}"));
  ASSERT_TRUE(run_until([&] { return reached.order.size() == 8; }));
  EXPECT_EQ(reached.order, (std::vector<std::string>{
                               "short 1", "long 2", "short 3", "no body 4", "short at the limit 5",
                               "too long 6: " + std::string(context::LIMITE_CORPO_COMANDO.oltre),
                               "long 7", "short 8"}));
  // Only a call with nothing ahead of it went on inside take().
  EXPECT_EQ(reached.at_once,
            (std::vector<bool>{true, false, false, false, false, false, false, false}));

  // With the lane idle again, a short call goes on at once.
  take("versione", "short 9", stream_of("{}"));
  EXPECT_EQ(reached.order.back(), "short 9");
  EXPECT_TRUE(reached.at_once.back());
}

// Stopping waits for the body being read, drops the calls behind it, and nothing goes on after.
// What a call holds (the application, in the program) is let go on the main thread, never by
// the lane.
TEST_F(ChiamateIpc, LArrestoAttendeLaCorsiaELasciaLeAltre) {
  struct Held {
    std::thread::id* let_go_on;
    ~Held() { *let_go_on = std::this_thread::get_id(); }
  };
  std::thread::id let_go_on;
  auto held = std::make_shared<Held>(&let_go_on);
  Reached reached;
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  ASSERT_GE(fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  const std::string start = json_body(kShortBody + 100).substr(0, kShortBody + 10);
  ASSERT_EQ(write(pipe_fds[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
  calls_.take("salva_file", kName, g_unix_input_stream_new(pipe_fds[0], TRUE),
              [then = reached.then("long"), held](IpcCalls::Arguments a) { then(std::move(a)); });
  held.reset();
  calls_.take("salva_file", kName, stream_of(json_body(kShortBody + 1)), reached.then("queued"));
  calls_.take("versione", kName, stream_of("{}"), reached.then("short"));
  // The lane has taken the bytes left after the start: it waits in the pipe, until it closes.
  ASSERT_TRUE(run_until([fd = pipe_fds[0]] {
    int unread = -1;
    return ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
  }));
  std::atomic<bool> closed = false;
  std::thread closer([&closed, fd = pipe_fds[1]] {
    std::this_thread::sleep_for(50ms);
    closed = true;
    close(fd);
  });
  calls_.stop();
  EXPECT_TRUE(closed);
  EXPECT_EQ(let_go_on, std::this_thread::get_id());
  closer.join();
  for (int i = 0; i < 20; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(reached.order.empty());
}

}  // namespace
}  // namespace parlix::shell::gtk
