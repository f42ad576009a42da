// A Windows installer that carries its publisher's icon, version information and signatures, built
// with `mirvo build --windows --sign`, signed again with osslsigncode as a publisher would, then
// installed under Wine as deployment tools install: /S and /D=. Skipped like the other Windows stub
// tests when Wine, the stub or osslsigncode is missing.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "winetest.h"

#if !defined(MIRVO_WINDOWS_STUB_PATH) || !defined(MIRVO_WINE_PREFIX) || !defined(MIRVO_PROGRAM)
#error "MIRVO_WINDOWS_STUB_PATH, MIRVO_WINE_PREFIX and MIRVO_PROGRAM must be defined"
#endif

namespace mirvo {
namespace {

using testing::WindowsPath;

// A 16-pixel, 32-bit bitmap icon of one colour: header, colour rows, mask.
std::string SmallIcon() {
  std::string image(40, '\0');
  image[0] = 40, image[4] = 16, image[8] = 32, image[12] = 1, image[14] = 32;
  for (int i = 0; i < 16 * 16; ++i) image += std::string("\x20\x40\xC0\xFF", 4);
  image.append(16 * 4, '\0');
  std::string file("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0", 14);
  const uint32_t size = static_cast<uint32_t>(image.size());
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(size >> (8 * i)));
  file += std::string("\x16\0\0\0", 4);
  return file + image;
}

class PublishedWindowsInstaller : public testing::WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    SetUpConsole(MIRVO_WINDOWS_STUB_PATH, MIRVO_WINE_PREFIX);
  }
};

TEST_F(PublishedWindowsInstaller, SignedTwiceItInstallsSilentlyWhereDIsAsked) {
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string osslsigncode = testing::FindProgram("osslsigncode"), openssl = testing::FindProgram("openssl");
  if (osslsigncode.empty() || openssl.empty()) return testing::SkipOrFail("no osslsigncode or openssl on PATH");
  testing::WriteText(Path("app.txt"), "the application\n");
  testing::WriteText(Path("acme.ico"), SmallIcon());
  auto keys = RunProcess(MIRVO_PROGRAM, {"keygen", "-q", "--no-password", "-p", "acme.pub", "-s", "acme.key"}, Root);
  ASSERT_EQ(keys.ExitCode, 0) << keys.Errors;
  auto built = RunProcess(MIRVO_PROGRAM, {"build", "-q", "--windows", "-o", "Acme-Setup.exe", "--sign", "acme.key",
                                          "--icon", "acme.ico", "--product-name", "Acme Widget", "--product-version",
                                          "1.0", "--company", "Acme Ltd", "--description", "Acme Widget installer",
                                          "--copyright", "(c) Acme Ltd", "app.txt"}, Root);
  ASSERT_EQ(built.ExitCode, 0) << built.Errors;
  auto certificate = RunProcess(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                                          "cert.pem", "-days", "2", "-subj", "/CN=Acme Test"}, Root);
  ASSERT_EQ(certificate.ExitCode, 0) << certificate.Errors;
  auto signature = RunProcess(osslsigncode, {"sign", "-certs", "cert.pem", "-key", "key.pem", "-in", "Acme-Setup.exe",
                                             "-out", "Acme-Signed.exe"}, Root);
  ASSERT_EQ(signature.ExitCode, 0) << signature.Output << signature.Errors;

  auto installed = RunWine(Path("Acme-Signed.exe"), {"/S", "/D=" + WindowsPath(Path("Acme Widget"))}, Work);
  EXPECT_EQ(installed.ExitCode, 0) << installed.Output << installed.Errors;
  EXPECT_EQ(testing::ReadText(Path("Acme Widget/app.txt")), "the application\n");
  auto verified = RunProcess(MIRVO_PROGRAM, {"verify", "Acme-Signed.exe"}, Root);
  EXPECT_EQ(verified.ExitCode, 0) << verified.Errors;
}

}  // namespace
}  // namespace mirvo
