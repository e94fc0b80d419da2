/*
 * Covers the shell's base pieces. It checks `Semver` parsing and ordering, and that a `Resolver`
 * answers once even when its copies race. `WorkerPool` must run tasks and timers against a
 * `prova::VirtualClock` that only moves when advanced. `SystemClock` must fire timers by due time
 * and sleep at least as long as asked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "shell/ipc.hpp"
#include "shell/prova/prova.hpp"
#include "shell/runtime.hpp"
#include "shell/semver.hpp"

namespace parlix::shell {
namespace {

TEST(Semver, ParsesOnlyValidVersions) {
  // The last case is 2^64 − 1, the largest accepted part. 2^64 below is refused.
  for (const char* valida : {"0.19.3", "1.0.0-alpha.1", "1.0.0+build.5", "1.0.0-rc.1+x-y",
                             "18446744073709551615.0.0"}) {
    auto v = Semver::parse(valida);
    ASSERT_TRUE(v) << valida;
    EXPECT_EQ(v->to_string(), valida);
  }
  // Refused: missing or extra parts, leading zeros, empty or dangling pre-release and build parts,
  // a "v" prefix and trailing space.
  for (const char* invalida : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01",
                               "1.2.3+", "1.2.3-a..b", "v1.2.3", "1.2.3 ", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(Semver::parse(invalida)) << invalida;
  }
}

TEST(Semver, PrecedenceIncludesBuildMetadata) {
  // Each version ranks strictly below the next.
  const char* ordine[] = {"0.19.3-alpha", "0.19.3-alpha.1", "0.19.3-alpha.beta", "0.19.3-beta.2",
                          "0.19.3-beta.11", "0.19.3", "0.19.3+2", "0.19.3+10", "0.20.0-beta.1",
                          "0.20.0", "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordine); ++i) {
    EXPECT_LT(*Semver::parse(ordine[i]), *Semver::parse(ordine[i + 1]))
        << ordine[i] << " < " << ordine[i + 1];
  }
  EXPECT_EQ(*Semver::parse("1.0.0+a"), *Semver::parse("1.0.0+a"));
}

TEST(Resolver, AnswersOnceEvenWithInvalidText) {
  std::vector<std::pair<bool, std::string>> risposte;
  Resolver r([&](bool ok, std::string json) { risposte.emplace_back(ok, std::move(json)); });
  // The copy shares the answered state, so the reject through it turns the later resolve into a
  // no-op.
  Resolver copia = r;
  copia.reject("bad \xff byte");
  r.resolve(nlohmann::json("later"));
  ASSERT_EQ(risposte.size(), 1u);
  EXPECT_FALSE(risposte[0].first);
  // The invalid 0xff byte comes back as U+FFFD (EF BF BD) inside a JSON string.
  EXPECT_EQ(risposte[0].second, "\"bad \xEF\xBF\xBD byte\"");
  EXPECT_TRUE(r.answered());

  Resolver valore([&](bool ok, std::string json) { risposte.emplace_back(ok, std::move(json)); });
  // A lone 0xc3 inside a JSON value still resolves successfully.
  valore.resolve(nlohmann::json("\xc3"));
  ASSERT_EQ(risposte.size(), 2u);
  EXPECT_TRUE(risposte[1].first);
}

TEST(WorkerPool, RunsTasksAndTimersOnItsClock) {
  prova::VirtualClock orologio;
  WorkerPool pool(orologio, 4);
  std::atomic<int> fatti{0};
  for (int i = 0; i < 100; ++i) pool.spawn([&] { ++fatti; });
  pool.spawn_after(std::chrono::seconds(90), [&] { fatti += 1000; });
  pool.wait_idle();
  EXPECT_EQ(fatti, 100);
  // The timer is due at 90 virtual seconds: 89 seconds in, it must not have fired, and the final
  // second fires it.
  orologio.advance(std::chrono::seconds(89));
  pool.wait_idle();
  EXPECT_EQ(fatti, 100);
  orologio.advance(std::chrono::seconds(1));
  pool.wait_idle();
  EXPECT_EQ(fatti, 1100);
}

TEST(WorkerPool, ATaskThatThrowsEndsAlone) {
  prova::VirtualClock orologio;
  // One worker, so the second task runs only if the throwing task leaves that worker alive.
  WorkerPool pool(orologio, 1);
  std::atomic<int> fatti{0};
  pool.spawn([] { throw std::runtime_error("guasto"); });
  pool.spawn([&] { ++fatti; });
  pool.wait_idle();
  EXPECT_EQ(fatti, 1);
}

TEST(SystemClock, SleepsAndFiresInOrder) {
  SystemClock orologio;
  std::vector<int> ordine;
  std::mutex m;
  auto ora = orologio.now();
  orologio.call_at(ora + std::chrono::milliseconds(20), [&] {
    std::lock_guard l(m);
    ordine.push_back(2);
  });
  // Registered after the 20 ms timer but due sooner; the order check proves firing by due time,
  // not by registration.
  orologio.call_at(ora + std::chrono::milliseconds(5), [&] {
    std::lock_guard l(m);
    ordine.push_back(1);
  });
  // A real 40 ms sleep outlasts both timers, so both have fired before the check.
  orologio.sleep_for(std::chrono::milliseconds(40));
  EXPECT_GE(orologio.now() - ora, std::chrono::milliseconds(40));
  std::lock_guard l(m);
  EXPECT_THAT(ordine, ::testing::ElementsAre(1, 2));
}

}  // namespace
}  // namespace parlix::shell
