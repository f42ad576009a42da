// The window tests: every test class in one program, on one QApplication. Usage:
//   gui_tests [CLASS] [Qt Test options and test functions]
// where CLASS (TCompileJobTest, TFilenameEditTest, TfrmMainTest) runs that class alone, so functions can be named.
#include <QApplication>
#include <QTest>
#include <vector>

#include "guitestsupport.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  std::vector<std::unique_ptr<QObject>> tests;
  tests.push_back(mirvo::testing::MakeCompileJobTest());
  tests.push_back(mirvo::testing::MakeFilenameEditTest());
  tests.push_back(mirvo::testing::MakeFrmMainTest());

  auto nameOf = [](const QObject& test) { return QString(test.metaObject()->className()).section("::", -1); };
  const char* only = nullptr;
  for (const auto& test : tests)
    if (argc > 1 && nameOf(*test) == argv[1]) only = argv[1];
  // Qt Test reads its options from argv[1] on; a chosen class is taken out of them.
  std::vector<char*> arguments(argv, argv + argc);
  if (only) arguments.erase(arguments.begin() + 1);

  int failed = 0;
  for (const auto& test : tests) {
    if (only && nameOf(*test) != only) continue;
    failed += QTest::qExec(test.get(), static_cast<int>(arguments.size()), arguments.data());
  }
  return failed == 0 ? 0 : 1;
}
