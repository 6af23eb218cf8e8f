// The executable's entry point: hands the command line to WinMain.
int main() { return 0; }
