// A test plug-in with both exports and a version resource.
extern "C" __attribute__((visibility("default"))) int KvTest_One()
{
    return 1;
}

extern "C" __attribute__((visibility("default"))) int KvTest_Two()
{
    return 2;
}
