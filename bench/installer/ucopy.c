/* A user-space copy of a tree, the way a plain program copies: each file
 * read and written in 64 KB blocks. The installer's anchor: it copies in
 * user space too. Usage: ucopy FROM TO (TO must not exist). */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char block[64 * 1024];

static int copy(const char* from, const char* to) {
    struct stat st;
    if (lstat(from, &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        DIR* d = opendir(from);
        if (!d || mkdir(to, 0777) != 0) return -1;
        struct dirent* e;
        int rc = 0;
        while (rc == 0 && (e = readdir(d))) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            char a[4096], b[4096];
            snprintf(a, sizeof a, "%s/%s", from, e->d_name);
            snprintf(b, sizeof b, "%s/%s", to, e->d_name);
            rc = copy(a, b);
        }
        closedir(d);
        return rc;
    }
    int in = open(from, O_RDONLY), out = open(to, O_WRONLY | O_CREAT | O_EXCL, 0666);
    ssize_t n = 0;
    while (in >= 0 && out >= 0 && (n = read(in, block, sizeof block)) > 0)
        if (write(out, block, (size_t)n) != n) n = -1;
    int rc = in >= 0 && out >= 0 && n == 0 ? 0 : -1;
    if (in >= 0) close(in);
    if (out >= 0 && close(out) != 0) rc = -1;
    return rc;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ucopy FROM TO\n");
        return 2;
    }
    return copy(argv[1], argv[2]) == 0 ? 0 : 1;
}
