#include <gtest/gtest.h>

#include "modules.hpp"

namespace parlix::shell::ipc::path {
namespace {

TEST(Percorsi, AritmeticaPosix) {
  struct Caso {
    std::string_view ingresso, normalize, dirname, basename, extname;
  };
  const Caso casi[] = {
      {"", ".", ".", "", ""},
      {"/", "/", "/", "", ""},
      {"a", "a", ".", "a", ""},
      {"/a/b/", "/a/b/", "/a", "b", ""},
      {"a/./b/../../..", "..", "a/./b/../..", "..", ""},
      {"/../a//b.txt", "/a/b.txt", "/../a", "b.txt", ".txt"},
      {".bashrc", ".bashrc", ".", ".bashrc", ""},
      {"x/archivio.tar.gz", "x/archivio.tar.gz", "x", "archivio.tar.gz", ".gz"},
      {"nome.", "nome.", ".", "nome.", "."},
      {"//a", "/a", "/", "a", ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.ingresso);
    EXPECT_EQ(normalize(c.ingresso), c.normalize);
    EXPECT_EQ(dirname(c.ingresso), c.dirname);
    EXPECT_EQ(basename(c.ingresso), c.basename);
    EXPECT_EQ(extname(c.ingresso), c.extname);
  }
  EXPECT_EQ(basename("/a/b.txt", ".txt"), "b");
  EXPECT_EQ(basename("/a/.txt", ".txt"), ".txt");
  EXPECT_EQ(join({"a", "", "../b"}), "b");
  EXPECT_EQ(join({}), ".");
  EXPECT_EQ(resolve({"a", "/b", "c/.."}, "/cwd"), "/b");
  EXPECT_EQ(resolve({"a/"}, "/cwd"), "/cwd/a");
  EXPECT_EQ(resolve({}, "/cwd"), "/cwd");
}

}  // namespace
}  // namespace parlix::shell::ipc::path
