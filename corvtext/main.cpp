// Entry of the program; the stages are completed separately.
int main() { return 0; }
