// quillbox: the program's entry point. Commands are added by their units.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::puts("usage: quillbox check [--folder DIR]");
        return 0;
    }
    std::fputs("quillbox: nothing to do yet\n", stderr);
    return 1;
}
