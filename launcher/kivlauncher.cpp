// kiv: runs a script with the core runtime. The exit status is the script's
// (see kiv_exitStatus), and 1 when no context could be made.
#include "kivwide.h"

int main(int argc, char** argv) {
  return kiv_launch(argc, argv);
}
