// Tests filled in by the owner of this area.
