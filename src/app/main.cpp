// Program entry of the design agent.
#include <cstdio>

int main() {
  std::puts("tavelornQORDesignAgent: start-up is being built");
  return 0;
}
