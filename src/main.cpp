#include "app/ProgramEntry.h"
#include "app/SecondStart.h"
#include "app/WaitPolicy.h"

int main(int argc, char** argv) {
  // first: what the process starts must not inherit the program's own settings
  const std::string waitPolicy = TakeWaitPolicy(SecondStartFailure());
  return KavroMain(argc, argv, waitPolicy);
}
