// The tool that makes a copied system volume startable:
//
//   bless -file <volume>/System/Library/CoreServices/boot.efi -folder <volume>/System/Library/CoreServices
//
// Nothing on this system starts from such a folder, so the tool checks that the named folder and the
// start file are there and does nothing else. It prints nothing on success; a missing item or a wrong
// call prints one line (exit 1, or 2 for a wrong call).
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
  const char* file = nullptr;
  const char* folder = nullptr;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) {
      file = folder = nullptr;
      break;
    }
    if (strcmp(argv[i], "-file") == 0)
      file = argv[i + 1];
    else if (strcmp(argv[i], "-folder") == 0)
      folder = argv[i + 1];
    else {
      file = folder = nullptr;
      break;
    }
  }
  if (!file || !folder) {
    fprintf(stderr, "usage: bless -file <start file> -folder <folder>\n");
    return 2;
  }
  struct stat st;
  if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
    printf("bless: cannot find folder %s\n", folder);
    return 1;
  }
  if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    printf("bless: cannot find %s\n", file);
    return 1;
  }
  return 0;
}
