// Process entry: starts the logger and runs the application on the Qt platform.
#include "core/log.h"

#include <cstdio>

int main(int, char**) {
  velto::log::init_from_env();
  std::puts("Velto: the document core is built; the window arrives with the application shell.");
  return 0;
}
