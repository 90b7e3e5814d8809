// A library with the file name of a real one and none of its functions.
extern "C" int kestrova_stand_in_library() {
    return 0;
}
