#include "internal/platform/sha256.h"

#include <gtest/gtest.h>

#include "internal/platform/files.h"
#include "internal/platform/test_support.h"

namespace quorvel::platform {
namespace {

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, StreamsFilesAndPieces) {
  const std::string big(200000, 'a');  // more than one read buffer
  const std::string want = Sha256Hex(big);
  Sha256 pieces;
  pieces.Update(big.substr(0, 12345));
  pieces.Update(big.substr(12345));
  EXPECT_EQ(pieces.FinishHex(), want);
  EXPECT_EQ(pieces.FinishHex(), Sha256Hex(""));  // starts afresh

  TempFolder dir;
  const std::string path = JoinPath(dir.path(), "installer.exe");
  ASSERT_TRUE(WriteFileAtomic(path, big).ok());
  EXPECT_EQ(*Sha256FileHex(path), want);
  EXPECT_EQ(Sha256FileHex(JoinPath(dir.path(), "none")).error().message(),
            "open " + JoinPath(dir.path(), "none") + ": no such file or directory");
}

}  // namespace
}  // namespace quorvel::platform
