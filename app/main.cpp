// dormane: the wizard.
#include "CPelkoFWUpdateApp.h"

int main(int argc, char** argv) {
    return RunDormane(argc, argv);
}
