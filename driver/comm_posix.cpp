// communication services (placeholder)
