// A test plug-in that lacks KvTest_Two and a version resource, while the library it
// depends on has both.
extern "C" int KvTest_Two();

extern "C" __attribute__((visibility("default"))) int KvTest_One()
{
    return 10 + KvTest_Two();
}
