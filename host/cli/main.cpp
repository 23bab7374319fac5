#include <cstdio>

// The command-line front end arrives with the next change; the library is usable already.
int main()
{
  std::fprintf(stderr, "pvrhost: no commands yet\n");
  return 2;
}
