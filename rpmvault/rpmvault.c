/* The package container: a small program whose file also carries the
 * product's RPM packages in its ".zip" section. Run by itself it only tells
 * how to unpack it; every argument is ignored. */
#include <stdio.h>

int main(int argc, char** argv) {
  (void)argc;
  puts("This is container for RPMs set.");
  printf("Run \"unzip %s\" if you want to extract the packages.\n", argv[0]);
  return 0;
}
