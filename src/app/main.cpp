// Entry point of tevako. The desktop window and the command-line chat mode
// are not built yet; until they are, the program says so and fails.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "-sim") == 0) {
    std::fputs("tevako: 命令行对话模式（-sim）尚未构建。\n", stderr);
  } else {
    std::fputs("tevako: 桌面窗口模式尚未构建。\n", stderr);
  }
  return 1;
}
