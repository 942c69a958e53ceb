"""What can go wrong on the way to the warehouse. A query that it refuses raises Google's error."""

from google.api_core.exceptions import GoogleAPIError


class WarehouseError(GoogleAPIError, ConnectionError):
    """The warehouse, or its login, could not be reached or kept failing, and a load gave up."""
