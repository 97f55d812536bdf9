// The updater against a small update server on 127.0.0.1 with key pairs made
// by the test: a good package replaces the executable; every refusal leaves
// it as it was.
#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>

#include "lib/error.hpp"
#include "support/http_client.hpp"
#include "support/model_hub.hpp"
#include "support/temp_home.hpp"
#include "updater/minisign.hpp"

namespace vantiro::updater {
namespace {

using test::ModelHub;

// The length that sodium reports includes a terminating zero, which is cut off again at the end.
// For example, 42 bytes need 57 characters of buffer and give 56 characters of text.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// Makes a bare Ed25519 signature of 64 bytes. The secret must be a full key from
// crypto_sign_keypair, as its length is not checked here. The message goes in with its length, so
// zero bytes in it do no harm.
std::string sign_bytes(std::string_view message, const std::string& secret) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(secret.data()));
  return signature;
}

// A Minisign key pair, written the way the minisign tool writes its files.
struct KeyPair {
  // Must be eight bytes long, since the Minisign format stores key id, key and signature one after
  // the other at fixed positions.
  std::string key_id;
  std::string public_key;
  std::string secret_key;

  // Makes a fresh random key each time, so two pairs with the same id still have different keys.
  // The library has to be initialised first, which SetUp does before a test body runs.
  explicit KeyPair(std::string id) : key_id(std::move(id)) {
    public_key.resize(crypto_sign_PUBLICKEYBYTES);
    secret_key.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(public_key.data()),
                        reinterpret_cast<unsigned char*>(secret_key.data()));
  }
  std::string public_file() const {
    // The second line encodes 2 + 8 + 32 = 42 bytes: the algorithm, the key id and the public key.
    return "untrusted comment: minisign public key\n" + base64("Ed" + key_id + public_key) + "\n";
  }
  // "ED": the signature of the data's BLAKE2b-512 hash, as minisign signs.
  std::string sign(std::string_view data) const {
    std::string hash(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    std::string signature = sign_bytes(hash, secret_key);
    std::string comment = "timestamp:1700000000\tfile:vantiro";
    // The second signature covers the raw first signature followed by the trusted comment, without
    // the algorithm and key id. It ties the comment to this signature, so the comment cannot be
    // changed or moved to another one.
    std::string global = sign_bytes(signature + comment, secret_key);
    return "untrusted comment: signature from minisign secret key\n" +
           base64("ED" + key_id + signature) + "\ntrusted comment: " + comment + "\n" +
           base64(global) + "\n";
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init answers 0 the first time and 1 when it has already run, which happens from the
    // second test on; only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    executable_ = home_.root() / "bin" / "vantiro";
    std::filesystem::create_directories(executable_.parent_path());
    test::write_file(executable_, "old program");
  }

  // Serves a manifest offering `version` with the package and signature.
  UpdateConfig serve(const std::string& version, const std::string& package,
                     const std::string& signature, const KeyPair& trusted,
                     std::vector<ModelHub::Reply> package_replies = {}) {
    // Without special replies the package is served as it is. A test passes its own to stage a
    // broken download or a redirect while the manifest stays valid.
    if (package_replies.empty()) package_replies.push_back(ModelHub::ok(package));
    hub_.serve_file("releases", "vantiro-linux", package_replies);
    // The signature is a text of several lines, so it is encoded once more as a whole to fit into
    // one manifest string.
    Json manifest = {{"version", version},
                     {"notes", "Faster start"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", hub_.base() + "/releases/resolve/main/vantiro-linux"},
                         {"signature", base64(signature)}}}}}};
    hub_.serve_file("releases", "latest.json", {ModelHub::ok(manifest.dump())});
    // The trusted key is given separately from the signature, so a test can offer a package signed
    // by a key that the updater does not trust.
    return {hub_.base() + "/releases/resolve/main/latest.json", trusted.public_file(), executable_};
  }

  // Check and installation in one step. When the check finds nothing newer it answers empty
  // instead of throwing, so the error is raised here and a caller can treat that outcome like the
  // other refusals.
  void install(const UpdateConfig& config) {
    auto update = check_for_update(config);
    if (!update) throw AppError::msg("no newer version is available");
    download_and_install(config, *update);
  }

  test::TempHome home_;
  ModelHub hub_;
  std::filesystem::path executable_;
};

TEST_F(UpdaterTest, SignedNewerPackageReplacesTheExecutable) {
  KeyPair key("A1B2C3D4");
  std::string package = "new program " + std::string(100'000, 'x');
  auto config = serve("0.2.0", package, key.sign(package), key);

  auto update = check_for_update(config);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "0.2.0");
  EXPECT_EQ(update->notes, "Faster start");
  download_and_install(config, *update);

  EXPECT_EQ(test::read_file(executable_), package);
  struct stat info {};
  ASSERT_EQ(stat(executable_.c_str(), &info), 0);
  // A downloaded file is not executable by itself, so the replacement has to be given that
  // permission or the program could not start again.
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  // The folder must hold the executable alone: no partial download and no backup may remain beside
  // it.
  EXPECT_EQ(test::files_below(executable_.parent_path()), std::vector<std::string>{"vantiro"});
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheExecutableAsItWas) {
  KeyPair key("A1B2C3D4");
  KeyPair other_key("99887766");
  // Has the id of the trusted key but other key material. It passes the comparison of ids and
  // fails at the signature, hence a different message from the one for other_key.
  KeyPair same_id_other_key("A1B2C3D4");
  std::string package = "new program " + std::string(100'000, 'x');
  std::string tampered = package;
  // Position 50 lies within the run of x, which starts at 12, so the two packages have the same
  // length and differ in one byte.
  tampered[50] = 'y';

  struct Case {
    std::string name;
    std::string version;
    std::string signature;
    std::vector<ModelHub::Reply> replies;
    std::string expected;
  };
  ModelHub::Reply truncated = ModelHub::ok(package);
  // The package has 100,012 bytes, so the connection closes after 50,006.
  truncated.close_after = package.size() / 2;
  ModelHub::Reply redirect_to_http;
  redirect_to_http.status = 302;
  redirect_to_http.location = "http://127.0.0.1:9/vantiro-linux";

  // For the bad signature the served package is intact and the signature belongs to the tampered
  // one. The two cases without a newer version get their text from install above, not from the
  // updater.
  const Case cases[] = {
      {"bad signature",
       "0.2.0",
       key.sign(tampered),
       {},
       "the update's signature does not verify — it was refused"},
      {"wrong key",
       "0.2.0",
       other_key.sign(package),
       {},
       "the update is signed with another key than this version trusts"},
      {"other key with the same id",
       "0.2.0",
       same_id_other_key.sign(package),
       {},
       "the update's signature does not verify — it was refused"},
      {"truncated download", "0.2.0", key.sign(package), {truncated}, "network error: "},
      {"redirect to plain http", "0.2.0", key.sign(package), {redirect_to_http}, "network error: "},
      {"same version", "0.1.0", key.sign(package), {}, "no newer version is available"},
      {"older version", "0.0.9", key.sign(package), {}, "no newer version is available"},
  };
  for (const auto& c : cases) {
    auto config = serve(c.version, package, c.signature, key, c.replies);
    try {
      install(config);
      // Records the failure without leaving the loop, so the state of the executable is still
      // compared below.
      ADD_FAILURE() << c.name << ": installed";
    } catch (const AppError& error) {
      // Only the start is compared, because the rest of a network error depends on the HTTP
      // library and the system.
      EXPECT_TRUE(error.display().starts_with(c.expected)) << c.name << ": " << error.display();
    }
    EXPECT_EQ(test::read_file(executable_), "old program") << c.name;
    EXPECT_EQ(test::files_below(executable_.parent_path()), std::vector<std::string>{"vantiro"})
        << c.name;
  }
}

// Goes around check_for_update and hands over an older version directly. The signature is valid,
// so the refusal must come from a version check inside download_and_install. Without that check, a
// correctly signed old package could be used to take the program back.
TEST_F(UpdaterTest, AnOlderPackageIsRefusedEvenWhenOffered) {
  KeyPair key("A1B2C3D4");
  auto config = serve("0.0.9", "old", key.sign("old"), key);
  UpdateInfo older{"0.0.9", "", hub_.base() + "/releases/resolve/main/vantiro-linux",
                   key.sign("old")};
  try {
    download_and_install(config, older);
    ADD_FAILURE() << "installed an older version";
  } catch (const AppError& error) {
    EXPECT_EQ(error.display(),
              "the update 0.0.9 is not newer than this version (0.1.0) — it was refused");
  }
  EXPECT_EQ(test::read_file(executable_), "old program");
}

TEST_F(UpdaterTest, SignaturesOfTheMinisignToolVerify) {
  // The tool is optional on a test machine, so the test is skipped when the shell does not find
  // it.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "no minisign";
  auto dir = home_.root() / "keys";
  std::filesystem::create_directories(dir);
  auto data = dir / "package";
  test::write_file(data, "a package signed by the minisign tool");
  // -W creates the key without a password; otherwise the tool would ask for one and the test would
  // wait for input.
  std::string keys = "cd '" + dir.string() + "' && minisign -G -W -p key.pub -s key.sec >/dev/null";
  ASSERT_EQ(std::system(keys.c_str()), 0);
  std::string sign = "cd '" + dir.string() + "' && minisign -S -s key.sec -m package >/dev/null";
  ASSERT_EQ(std::system(sign.c_str()), 0);

  std::string signature = test::read_file(dir / "package.minisig");
  std::string public_key = test::read_file(dir / "key.pub");
  // Ties the verification to the real tool and not just to KeyPair above, which could share a
  // misunderstanding of the format with the code it tests.
  EXPECT_NO_THROW(verify_minisign(test::read_file(data), signature, public_key));
  EXPECT_THROW(verify_minisign("another package", signature, public_key), AppError);
}

TEST_F(UpdaterTest, ThePageServiceRefusesABadSignature) {
  KeyPair key("A1B2C3D4");
  std::string package = "new program";
  // The signature is well formed and made with the trusted key, but for other data, so nothing
  // short of verifying the package itself can tell.
  auto config = serve("0.2.0", package, key.sign("another program"), key);
  // A copy runs, so a refusal that failed would replace only the copy.
  auto copy = home_.root() / "vantiro";
  std::filesystem::copy_file(test::built_executable(), copy);
  test::RunningApp app(
      home_.root().string(), {},
      {{"TARNWICK_UPDATE_URL", config.endpoint}, {"TARNWICK_UPDATE_PUBKEY", config.public_key}},
      copy.string());

  // The check succeeds despite the bad signature: there is no package to verify until the
  // download.
  auto check = app.invoke("plugin:updater|check");
  ASSERT_EQ(check.status, 200u) << check.body;
  EXPECT_EQ(Json::parse(check.body)["version"], "0.2.0");

  auto install = app.invoke("plugin:updater|download_and_install");
  EXPECT_EQ(install.status, 422u);
  // The error body is a bare JSON string holding the message, not an object.
  EXPECT_EQ(Json::parse(install.body), "the update's signature does not verify — it was refused");
}

TEST(UpdateVersions, OnlyLaterVersionsCount) {
  struct Case {
    std::string candidate;
    bool newer;
  };
  // Parts are compared as numbers, so 0.10.0 is later than 0.1.0. A leading v is ignored, 0.1
  // equals 0.1.0, and a pre-release such as 0.1.0-beta comes before its release.
  const Case cases[] = {{"0.1.1", true},  {"0.2.0", true},  {"1.0.0", true},
                        {"v0.1.1", true}, {"0.1.0", false}, {"0.0.9", false},
                        {"0.1", false},   {"0.10.0", true}, {"0.1.0-beta", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer_version(c.candidate, "0.1.0"), c.newer) << c.candidate;
  }
  // Text that is no version raises an error instead of counting as not newer, so a broken manifest
  // is not mistaken for being up to date.
  EXPECT_THROW(is_newer_version("soon", "0.1.0"), AppError);
}

TEST(UpdateServices, ThisBuildHasNoUpdateServer) {
  // A value left in the environment would take the place of the built-in setting that this test is
  // about.
  unsetenv("TARNWICK_UPDATE_URL");
  auto config = update_config_from_environment();
  EXPECT_TRUE(config.endpoint.empty());
  try {
    // An empty endpoint is an error of its own and not the empty answer that stands for no newer
    // version.
    check_for_update(config);
    ADD_FAILURE();
  } catch (const AppError& error) {
    EXPECT_EQ(error.display(), "this build has no update server");
  }
}

}  // namespace
}  // namespace vantiro::updater
