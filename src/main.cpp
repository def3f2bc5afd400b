#include "app/PassiveWaiting.h"
#include "app/ProgramEntry.h"

int main(int argc, char** argv) {
  PreferPassiveWaiting();
  return KavroMain(argc, argv);
}
