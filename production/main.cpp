// KvProduction, the production program.
#include "ProductionApp.h"

int main(int argc, char** argv)
{
    return kova::production::RunKvProduction(argc, argv);
}
