// A tiny shared library that the dynamic-library tests load at run time.

extern "C" {

__attribute__((visibility("default"))) int vestibar_test_add(int a, int b) {
    return a + b;
}

__attribute__((visibility("default"))) int vestibar_test_value = 42;
}
