# Placeholder until the weight text generator lands.
