"""Whether two names are one file, or two folders one inside the other, for the tools that must not write over one
of their inputs."""
import os


def same_file(output, path):
    """Whether writing output would write the file path: the same name, or the same file under another name (a hard
    or symbolic link, a path through other folders). A name that does not exist is no other file."""
    if os.path.realpath(output) == os.path.realpath(path):
        return True
    try:
        written, read = os.stat(output), os.stat(path)
    except OSError:
        return False
    return (written.st_dev, written.st_ino) == (read.st_dev, read.st_ino)



def folder_overlap(output, folder):
    """How the folder output lies to the folder that is read: 'is' it, 'lies inside' it, 'holds' it, or '' apart.
    Links are followed, and a folder met under two names (a bind mount) is one; a name that does not exist yet is
    taken as it would be made."""
    written, read = os.path.realpath(output), os.path.realpath(folder)
    if _is_folder(written, read):
        return 'is'
    if any(_is_folder(above, read) for above in _folders_above(written)):
        return 'lies inside'
    if any(_is_folder(above, written) for above in _folders_above(read)):
        return 'holds'
    return ''


def _is_folder(one, other):
    return one == other or (os.path.isdir(one) and os.path.isdir(other) and os.path.samefile(one, other))


def _folders_above(path):
    while os.path.dirname(path) != path:
        path = os.path.dirname(path)
        yield path
