/*
 * Checks the io_gate policy layer. With no policy set, files and tools are allowed and nothing is
 * sandboxed. Paths with the exact, case-sensitive artifact scheme fail while no server is
 * configured, and other paths go to the local filesystem, where parent directories are created and
 * OS error texts are passed on. It also covers strict UTF-8 reading, MIME lookup by extension and
 * ArtifactRef JSON. Every error string is compared exactly, so changing a message format breaks
 * these tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "js/io_gate.h"

namespace {

namespace gate = js::io_gate;

// mkdtemp makes a fresh directory per test. Removal passes an error_code, so a failed cleanup is
// ignored instead of throwing from the destructor.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/quiba-io-gate-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& n) const { return (path / n).string(); }
};

// Shared tail of every artifact error given while no server URL is set.
const std::string kNoServer = "no artifact server configured — zudartifact://… is not available here";

TEST(IoGate, DefaultPolicyAllowsFiles) {
  EXPECT_FALSE(gate::sandboxed());
  EXPECT_TRUE(gate::tools_allowed());
  EXPECT_EQ(gate::check_fs("/any/path"), "");
  EXPECT_EQ(gate::policy().server_url, "");
}

TEST(IoGate, ArtifactReferencesNeedTheExactScheme) {
  EXPECT_TRUE(gate::is_artifact_ref("zudartifact://x"));
  // The scheme alone still counts as a reference; a single slash or an upper-case scheme does not.
  EXPECT_TRUE(gate::is_artifact_ref("zudartifact://"));
  EXPECT_FALSE(gate::is_artifact_ref("zudartifact:/"));
  EXPECT_FALSE(gate::is_artifact_ref("ZUDARTIFACT://x"));
}

TEST(IoGate, ArtifactsFailWithoutAServer) {
  EXPECT_EQ(gate::read_bytes("zudartifact://abc").error, "artifact abc: " + kNoServer);
  // The text after the scheme is the artifact id, and an empty id gets its own message before the
  // missing server is reported.
  EXPECT_EQ(gate::read_bytes("zudartifact://").error, "zudartifact://: missing artifact id");
  const std::vector<uint8_t> data = {1, 2, 3};
  EXPECT_EQ(gate::write_bytes("zudartifact://chart.png", data, "image/png").error, "artifact chart.png: " + kNoServer);
  // Only the last path component names the artifact: "/reports/q3/chart.png" is reported as
  // "chart.png".
  EXPECT_EQ(gate::write_bytes("zudartifact:///reports/q3/chart.png", data, "").error,
            "artifact chart.png: " + kNoServer);
  EXPECT_EQ(gate::write_bytes("zudartifact://", data, "").error,
            "artifact needs a file name, e.g. zudartifact://chart.png");
}

TEST(IoGate, ReadsAndWritesLocalFiles) {
  TempDir dir;
  // Neither "a" nor "a/b" exists yet; the write must create both.
  const std::string path = dir.file("a/b/c.bin");
  const std::vector<uint8_t> data = {0, 1, 2, 255};
  auto w = gate::write_bytes(path, data, "application/octet-stream");
  ASSERT_TRUE(w.ok()) << w.error;
  // A local write carries no artifact reference.
  EXPECT_FALSE(w.artifact.has_value());
  auto r = gate::read_bytes(path);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.bytes, data);
  // Local errors read "<verb> <path>: <OS error text>".
  EXPECT_EQ(gate::read_bytes(dir.file("missing")).error, "read " + dir.file("missing") + ": No such file or directory");
  std::ofstream(dir.file("plain")) << "x";
  // "plain" is a regular file, so making "plain/sub" fails with "Not a directory" before any write
  // is tried.
  EXPECT_EQ(gate::write_bytes(dir.file("plain/sub/f"), data, "").error,
            "cannot create dir " + dir.file("plain/sub") + ": Not a directory");
  // The earlier write made "a" a directory, so writing a file there fails. Only the prefix is
  // checked, because the OS text after it may vary; rfind at position 0 returning 0 is a
  // starts-with test.
  EXPECT_EQ(gate::write_bytes(dir.file("a"), data, "").error.rfind("cannot write " + dir.file("a") + ": ", 0), 0u);
}

TEST(IoGate, ReadStringIsStrictUtf8) {
  TempDir dir;
  std::ofstream(dir.file("ok.txt")) << "gr\xC3\xBC\xC3\x9F";
  // 0xFF can never start a UTF-8 sequence; it sits at byte index 2.
  std::ofstream(dir.file("bad.txt")) << "ab\xFF";
  auto ok = gate::read_string(dir.file("ok.txt"));
  ASSERT_TRUE(ok.ok()) << ok.error;
  EXPECT_EQ(ok.text, "gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(gate::read_string(dir.file("bad.txt")).error,
            dir.file("bad.txt") + " is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
  // read_string goes through the same artifact handling as read_bytes.
  EXPECT_EQ(gate::read_string("zudartifact://z").error, "artifact z: " + kNoServer);
}

TEST(IoGate, MimeFor) {
  // Extensions match in any case, and "jpg"/"jpeg" and "tif"/"tiff" share a type. A bare "png"
  // still maps to image/png. An unlisted extension, no extension, or a dot only in a directory
  // part gives "".
  const std::vector<std::pair<std::string, std::string>> table = {
      {"a.png", "image/png"},  {"A.JPG", "image/jpeg"},  {"x.jpeg", "image/jpeg"}, {"w.webp", "image/webp"},
      {"v.avif", "image/avif"}, {"g.GIF", "image/gif"},  {"t.tif", "image/tiff"},  {"t.tiff", "image/tiff"},
      {"s.svg", "image/svg+xml"}, {"d.csv", "text/csv"}, {"n.txt", "text/plain"},  {"j.json", "application/json"},
      {"png", "image/png"},    {"x.heic", ""},          {"x.bmp", ""},            {"noext", ""},
      {"dir.png/file", ""}};
  for (auto& [name, mime] : table) EXPECT_EQ(gate::mime_for(name), mime) << name;
}

TEST(IoGate, ArtifactRefJson) {
  // An empty virtual_path is left out of the JSON; once it is set it is added as "virtualPath"
  // after the other keys.
  gate::ArtifactRef ref{"id1", "zudartifact://id1", "c.png", ""};
  EXPECT_EQ(ref.to_json(), R"({"id":"id1","uri":"zudartifact://id1","filename":"c.png"})");
  ref.virtual_path = "/r/c.png";
  EXPECT_EQ(ref.to_json(), R"({"id":"id1","uri":"zudartifact://id1","filename":"c.png","virtualPath":"/r/c.png"})");
}

}  // namespace
