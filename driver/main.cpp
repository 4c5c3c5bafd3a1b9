// primesearch: the entry point; everything else is in run().
#include "driver/run.h"

int main(int argc, char** argv)
{
    return run(argc, argv);
}
