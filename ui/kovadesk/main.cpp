// Kovadesk, the main program.
#include "KovadeskApp.h"

int main(int argc, char** argv)
{
    return kova::desk::RunKovadesk(argc, argv);
}
