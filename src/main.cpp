#include "PassiveWaiting.h"
#include "core/ProgramEntry.h"

int main(int argc, char** argv) {
  PreferPassiveWaiting();
  return KavroMain(argc, argv);
}
