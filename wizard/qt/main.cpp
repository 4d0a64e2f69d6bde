// dormane: the wizard.
#include "wizard/qt/CPelkoFWUpdateApp.h"

int main(int argc, char** argv) {
    return RunDormane(argc, argv);
}
