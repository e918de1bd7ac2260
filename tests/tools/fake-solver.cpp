// Plays the solver in tests. Its arguments are steps, carried out in order:
//   print TEXT       print TEXT and a line feed on standard output
//   error TEXT       the same on standard error
//   raw HEX          print the bytes given in hexadecimal, as they are (no line feed added)
//   many N           print N numbered lines of about 60 bytes
//   sleep MS         wait MS milliseconds
//   long N           print one line of N bytes (and its line feed)
//   stdin            read standard input to its end and print how many bytes came, or "stdin
//                    silent" when nothing (not even its end) came within two seconds
//   tmpfile          create a file in $TMP, as solve-field does with converted images, and print
//                    its path
//   args             print each of its own arguments on a line of its own
//   env              print the environment, one variable a line
//   pwd              print the working folder
//   fds              print the numbers of its open file descriptors on one line
//   ignore-term      keep running on SIGTERM (only SIGKILL ends it)
//   spawn-sleeper    start a child that sleeps long in the same process group, and print its pid
//   signal N         end by signal N
//   exit N           end with exit code N
#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : "";
        if (step == "print") {
            std::printf("%s\n", value);
            ++i;
        } else if (step == "error") {
            std::fprintf(stderr, "%s\n", value);
            ++i;
        } else if (step == "raw") {
            std::string bytes;
            for (const char *p = value; p[0] && p[1]; p += 2)
                bytes.push_back(char(std::stoi(std::string(p, 2), nullptr, 16)));
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            std::fflush(stdout);
            ++i;
        } else if (step == "many") {
            std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
            const long n = std::atol(value);
            for (long k = 0; k < n; ++k)
                std::printf("line %09ld of the relay throughput test .......................\n", k);
            std::fflush(stdout);
            std::setvbuf(stdout, nullptr, _IOLBF, 0);
            ++i;
        } else if (step == "sleep") {
            ::usleep(useconds_t(std::atol(value)) * 1000);
            ++i;
        } else if (step == "long") {
            std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
            const std::string chunk(1 << 16, 'x');
            for (long left = std::atol(value); left > 0; left -= long(chunk.size()))
                std::fwrite(chunk.data(), 1, size_t(std::min(left, long(chunk.size()))), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            std::setvbuf(stdout, nullptr, _IOLBF, 0);
            ++i;
        } else if (step == "stdin") {
            char buf[4096];
            long total = 0;
            bool silent = false;
            for (;;) {
                pollfd p{STDIN_FILENO, POLLIN, 0};
                if (::poll(&p, 1, 2000) <= 0) {
                    silent = true;
                    break;
                }
                const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
                if (n <= 0)
                    break;
                total += n;
            }
            if (silent)
                std::printf("stdin silent\n");
            else
                std::printf("stdin %ld bytes\n", total);
        } else if (step == "tmpfile") {
            const char *tmp = std::getenv("TMP");
            const std::string path = std::string(tmp ? tmp : "/nonexistent") + "/tmp.fits.leftover";
            if (FILE *f = std::fopen(path.c_str(), "w")) {
                std::fputs("converted image\n", f);
                std::fclose(f);
            }
            std::printf("%s\n", path.c_str());
        } else if (step == "args") {
            for (int k = 1; k < argc; ++k)
                std::printf("%s\n", argv[k]);
        } else if (step == "env") {
            for (char **e = environ; *e; ++e)
                std::printf("%s\n", *e);
        } else if (step == "pwd") {
            char buf[4096];
            std::printf("%s\n", ::getcwd(buf, sizeof buf) ? buf : "?");
        } else if (step == "fds") {
            std::string numbers;
            if (DIR *dir = ::opendir("/proc/self/fd")) {
                const int own = ::dirfd(dir);
                std::vector<int> fds;
                while (dirent *e = ::readdir(dir)) {
                    if (e->d_name[0] != '.' && std::atoi(e->d_name) != own)
                        fds.push_back(std::atoi(e->d_name));
                }
                ::closedir(dir);
                std::sort(fds.begin(), fds.end());
                for (int fd : fds)
                    numbers += (numbers.empty() ? "" : " ") + std::to_string(fd);
            }
            std::printf("%s\n", numbers.c_str());
        } else if (step == "ignore-term") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (step == "spawn-sleeper") {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::execl("/bin/sleep", "sleep", "300", static_cast<char *>(nullptr));
                ::_exit(127);
            }
            std::printf("sleeper %d\n", int(pid));
        } else if (step == "signal") {
            std::fflush(stdout);
            std::signal(std::atoi(value), SIG_DFL);
            ::raise(std::atoi(value));
            ++i;
        } else if (step == "exit") {
            std::fflush(stdout);
            return std::atoi(value);
        } else {
            std::fprintf(stderr, "fake-solver: unknown step %s\n", step.c_str());
            return 100;
        }
    }
    return 0;
}
