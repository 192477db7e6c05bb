"""The oracles' corpora as git repositories of their own: lorvex reads a
tree through git, so each corpus is committed once, under an identity set
in the repository itself (no global git identity is needed)."""
import subprocess


def commit_tree(dest):
    """Makes the folder DEST a git repository holding its files in one commit."""
    git = ["git", "-C", dest]
    subprocess.run(git + ["init", "-q"], check=True)
    subprocess.run(git + ["config", "user.name", "oracle"], check=True)
    subprocess.run(git + ["config", "user.email", "oracle@example.invalid"], check=True)
    subprocess.run(git + ["add", "-A"], check=True)
    subprocess.run(git + ["commit", "-q", "-m", "corpus"], check=True)
