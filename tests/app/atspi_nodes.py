"""The AT-SPI tree of a running program, read while it changes: a child that
goes away between the count and the fetch (a dialog closing) reads as None."""


def children(node):
    """The children of node that still exist; none for a node that is gone."""
    if node is None:
        return []
    found = (node.getChildAtIndex(i) for i in range(node.childCount))
    return [child for child in found if child is not None]
