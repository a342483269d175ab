// kiv: runs a script with the core runtime. The exit status is 0 once a
// context was made, whatever the script did, and 1 otherwise.
#include "kivwide.h"

int main(int argc, char** argv) {
  return kiv_launch(argc, argv);
}
