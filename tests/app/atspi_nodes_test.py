"""children() over a tree whose nodes go away while it is read."""

import unittest

from atspi_nodes import children


class Node:
    """Answers childCount from its list; a slot holding None is a child that went away."""

    def __init__(self, name, slots=()):
        self.name = name
        self.slots = list(slots)

    @property
    def childCount(self):
        return len(self.slots)

    def getChildAtIndex(self, index):
        return self.slots[index]


class Children(unittest.TestCase):
    def test_children_that_went_away_are_left_out(self):
        ok, cancel = Node("OK"), Node("Cancel")
        cases = [
            ("all there", Node("Settings", [ok, cancel]), ["OK", "Cancel"]),
            ("one gone while read", Node("Settings", [ok, None, cancel]), ["OK", "Cancel"]),
            ("all gone", Node("Settings", [None, None]), []),
            ("none", Node("Settings"), []),
        ]
        for name, node, expected in cases:
            with self.subTest(name):
                self.assertEqual([child.name for child in children(node)], expected)

    def test_a_node_that_is_gone_has_no_children(self):
        self.assertEqual(children(None), [])


if __name__ == "__main__":
    unittest.main()
