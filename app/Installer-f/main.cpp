// Entry point of the installer. The full start-up sequence is built up in the
// shell; for now this only answers the print-and-exit options.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
	for (int i = 1; i < argc; ++i)
		if (std::strcmp(argv[i], "--version") == 0) { std::printf("Skyrend Demo Installer 3.30r2\n"); return 0; }
	return 0;
}
